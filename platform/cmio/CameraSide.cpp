/*
 * Keeps the process's camera side in one atomic: ChooseCameraSide stores it outright, and
 * otherwise the first CameraSide call reads ZUNO_CAMERA_SIDE, where only exactly "dal" picks the
 * DAL side.
 */
#include "platform/cmio/CameraSide.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace cmio {

namespace {

// Neither enum value (0 or 1), so it marks a side not yet set.
constexpr int kUnread = -1;
std::atomic<int> g_Side{kUnread};

ECameraSide FromEnvironment() {
  const char* side = std::getenv("ZUNO_CAMERA_SIDE");
  return side && std::strcmp(side, "dal") == 0 ? ECameraSide::Dal : ECameraSide::Extension;
}

}  // namespace

ECameraSide CameraSide() {
  int side = g_Side.load();
  if (side == kUnread) {
    // Two first askers read the same environment; either result stands.
    g_Side.compare_exchange_strong(side, static_cast<int>(FromEnvironment()));
    side = g_Side.load();
  }
  return static_cast<ECameraSide>(side);
}

void ChooseCameraSide(ECameraSide side) { g_Side.store(static_cast<int>(side)); }

}  // namespace cmio

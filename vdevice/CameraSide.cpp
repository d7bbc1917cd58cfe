/*
 * Returns true unless the environment variable is exactly "dal"; unset counts as extension.
 */
#include "vdevice/CameraSide.h"

#include <cstdlib>
#include <cstring>

namespace vdevice {

bool IsExtensionCameraSide() {
  const char* side = std::getenv("ZUNO_CAMERA_SIDE");
  return !side || std::strcmp(side, "dal") != 0;
}

}  // namespace vdevice

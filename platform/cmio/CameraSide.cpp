#include "platform/cmio/CameraSide.h"

#include <cstdlib>
#include <cstring>

namespace cmio {

bool IsExtensionCameraSide() {
  const char* side = std::getenv("ZUNO_CAMERA_SIDE");
  return !side || std::strcmp(side, "dal") != 0;
}

}  // namespace cmio

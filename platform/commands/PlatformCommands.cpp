/*
 * Joins a command name to the folder named by ZUNO_PLATFORM_BIN, or to the build's folder when
 * that variable is unset or empty.
 */
#include "platform/commands/PlatformCommands.h"

#include <cstdlib>

namespace platform {

std::string CommandPath(const std::string& name) {
  const char* folder = std::getenv("ZUNO_PLATFORM_BIN");
  return std::string(folder && *folder ? folder : ZUNO_PLATFORM_BIN_DIR) + "/" + name;
}

}  // namespace platform

#pragma once
// Where the platform's commands ("log") are: $ZUNO_PLATFORM_BIN/<name> when the
// variable is set, else the folder the build installed them in. Never looked up
// in PATH, where such short names may be other programs.
#include <string>

namespace platform {

std::string CommandPath(const std::string& name);

}  // namespace platform

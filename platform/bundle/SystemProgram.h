#pragma once
// Where the system commands the application starts live. Never looked up in
// PATH: a folder earlier in it could put any program in their place, and on
// Debian a bare "open" is the console's openvt.
#include <QString>

namespace platform {

// ZUNO_PLATFORM_BIN/<name> when that variable is set (tests put recorders
// there), else the absolute path: the folder this layer builds its own
// commands into for "log", /usr/bin/<name> for the others.
QString SystemProgram(const QString& name);

}  // namespace platform

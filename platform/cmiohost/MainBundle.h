#pragma once
// The program's main bundle: the application bundle around Contents/MacOS, or
// the program's own folder.
#include <string>

#include "platform/cf/CoreFoundation.h"
#include "platform/cmiohost/Export.h"

extern "C" {
// Not owned by the caller; null when the folder has no Info.plist.
CMIOHOST_EXPORT CFBundleRef CFBundleGetMainBundle();
}

namespace cmiohost {
// Tests: the bundle folder to take as the main bundle ("" for the program's).
CMIOHOST_EXPORT void SetMainBundleFolder(const std::string& folder);
}  // namespace cmiohost

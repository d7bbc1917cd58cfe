#pragma once
// Launch at login for the application itself (the main application service): an
// XDG autostart entry, $XDG_CONFIG_HOME/autostart/<bundle identifier>.desktop,
// that starts the application bundle's login starter (Contents/MacOS/zuno-login)
// with this process's platform folder and camera side, so a login start finds the
// same virtual devices and single-instance lock as this run.
#include <memory>
#include <string>

#include "platform/NSError.h"

// A failure: the code is the errno of the call that failed.
using NSErrorPtr = std::shared_ptr<const NSError>;

enum SMAppServiceStatus : long {
  SMAppServiceStatusNotRegistered = 0,
  SMAppServiceStatusEnabled = 1,
  SMAppServiceStatusRequiresApproval = 2,
  SMAppServiceStatusNotFound = 3,
};

class SMAppService {
 public:
  // The service of the running program's main bundle.
  static SMAppService& mainAppService();

  // Writes the autostart entry (replacing one there); false with *error set when
  // it cannot (error may be null).
  bool registerAndReturnError(NSErrorPtr* error);
  // Removes the entry; false with *error set when it cannot (ENOENT: none was there).
  bool unregisterAndReturnError(NSErrorPtr* error);
  // Enabled when the entry is there, well formed and not hidden.
  SMAppServiceStatus status() const;
};

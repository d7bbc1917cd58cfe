/*
 * Turns launch at login on or off by registering or unregistering the application's main service,
 * and reads whether it is on. Each change and each status read is written to the application log,
 * and the status read also goes to the system log.
 */
#include "app/LaunchAtLogin.h"

#include <syslog.h>

#include "app/WriteLog.h"
#include "base/FmtTxt.h"
#include "platform/servicemanagement/ServiceManagement.h"

namespace {

// Fills the format's placeholder with the error's code, or with 0 when the call left no error.
void LogResult(const char* format, const NSErrorPtr& error) {
  FmtTxt text(format);
  WriteLog(QString::fromStdString(text.Arg(error ? error->code() : 0L).Str()), 0);
}

}  // namespace

void SetLaunchAtLogin(bool enable) {
  SMAppService& service = SMAppService::mainAppService();
  NSErrorPtr error;
  if (enable) {
    service.registerAndReturnError(&error);
    LogResult("SMAppService   Registered with error:%0%", error);
  } else {
    // The line tells what unregistering did, so it follows the attempt.
    service.unregisterAndReturnError(&error);
    LogResult("SMAppService   Unregistered with error:%0%", error);
  }
}

bool IsLaunchAtLoginEnabled() {
  const SMAppServiceStatus status = SMAppService::mainAppService().status();
  syslog(LOG_NOTICE, "SMAppServiceStatus=%li", static_cast<long>(status));
  FmtTxt text("SMAppServiceStatus:%0%");
  WriteLog(QString::fromStdString(text.Arg(static_cast<long>(status)).Str()), 0);
  // Only the enabled status counts as on; any other status reads as off.
  return status == SMAppServiceStatusEnabled;
}

#pragma once
// Launch at login of the application: registered as the main application service.
void SetLaunchAtLogin(bool enable);
bool IsLaunchAtLoginEnabled();

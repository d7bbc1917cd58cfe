#pragma once
// Which CoreMediaIO back end serves the virtual camera: the camera extension
// (ZUNO_CAMERA_SIDE unset or "extension") or the in-process DAL plug-in ("dal").
// This stands where the application asks whether the system is macOS 12.3 or later.

namespace vdevice {

bool IsExtensionCameraSide();

}  // namespace vdevice

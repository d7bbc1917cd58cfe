#pragma once
// Which CoreMediaIO back end serves the virtual cameras: the camera extension's
// runtime (ZUNO_CAMERA_SIDE unset or "extension") or the DAL plug-ins loaded
// into the process ("dal"). This stands where the application asks whether the
// system is macOS 12.3 or later.

namespace cmio {

bool IsExtensionCameraSide();

}  // namespace cmio

#pragma once
// Which CoreMediaIO back end serves the virtual cameras: the camera extension's
// runtime or the DAL plug-ins loaded into the process. This stands where the
// application asks whether the system is macOS 12.3 or later, so a process
// chooses once.

namespace cmio {

enum class ECameraSide { Extension, Dal };

// The side of this process: as chosen, else from ZUNO_CAMERA_SIDE ("dal", or
// anything else for the extension) when first asked.
ECameraSide CameraSide();
// For a process that decides before anything asks; a test process may choose
// again between tests.
void ChooseCameraSide(ECameraSide side);

}  // namespace cmio

#pragma once
// A camera user's choice of a source stream's format, sent to the extension as
// its runtime receives it: the client calls carry no format index.
#include <cstdint>

namespace vdevice_test {

void ChooseFormat(const char* extensionID, uint32_t sourceStream, int64_t index);

}  // namespace vdevice_test

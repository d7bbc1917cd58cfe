#pragma once
// The extension's provider source served in-process: commands go through the
// runtime as a client's property writes would.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/cmioext/CMIOExtensionRuntime.h"
#include "tests/common/WaitFor.h"
#include "tests/platform/cmioext/CmioextTestUtil.h"
#include "webcam/ZunoVirtualWebcam/ProviderSource.h"

namespace cmioext_test {

using namespace std::chrono_literals;
using test_common::Sleep;
using test_common::WaitFor;

class CExtensionFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  OSStatus SendCommand(const SValue& command);
  OSStatus SendBytes(CFDataRef bytes);
  void CreateDevice(const std::string& name, const std::string& uuid, std::vector<SValue> resolutions);
  std::shared_ptr<zuno_webcam::ZunoVirtualWebcamDeviceSource> DeviceSource(const std::string& uuid);
  CMIOExtensionDeviceRef DeviceByLegacyID(const std::string& uuid);
  // A device property read through the runtime, as 4 bytes.
  uint32_t ReadDeviceU32(const CMIOExtensionDeviceRef& device, const CMIOExtensionProperty& name);
  std::vector<uint32_t> Announced(const CMIOExtensionDeviceRef& device, const CMIOExtensionProperty& name);
  CMIOExtensionClientRef NewClient();

  CLogCapture m_Log;
  std::shared_ptr<CRecorder> m_Recorder;
  std::shared_ptr<zuno_webcam::ZunoVirtualWebcamProviderSource> m_ProviderSource;
  std::unique_ptr<CMIOExtensionRuntime> m_Runtime;
  int m_Clients = 0;
};

}  // namespace cmioext_test

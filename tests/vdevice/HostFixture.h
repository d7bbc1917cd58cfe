#pragma once
// A private platform folder, the log captured, the build's application bundle as
// the main bundle, and the audio host serving the built driver in the test's own
// process.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "hosts/audiohost/AudioHostServer.h"
#include "tests/bonjour/LogCapture.h"

namespace vdevice_test {

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

class CHostFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  CLogCapture m_Log;
  std::string m_Dir;
  std::unique_ptr<CAudioHost> m_Host;
  std::unique_ptr<CAudioHostServer> m_Server;
};

}  // namespace vdevice_test

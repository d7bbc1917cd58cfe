#pragma once
// The program's platform folder emptied, the log captured, the build's
// application bundle as the main bundle, and the audio host serving the built
// driver in the test's own process.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "hosts/audiohost/AudioHostServer.h"
#include "tests/common/LogCapture.h"
#include "tests/common/PlatformFolder.h"

namespace vdevice_test {

class CHostFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  test_common::CLogCapture m_Log;
  const std::string m_Dir = test_common::EmptyPlatformFolder();
  std::unique_ptr<CAudioHost> m_Host;
  std::unique_ptr<CAudioHostServer> m_Server;
};

}  // namespace vdevice_test

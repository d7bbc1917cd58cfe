#include "tests/vdevice/HostFixture.h"

#include <stdlib.h>

#include <QDir>

#include "platform/coreaudio/HostProtocol.h"
#include "platform/bundle/Foundation.h"
#include "tests/common/ProgramFolder.h"

namespace vdevice_test {

void CHostFixture::SetUp() {
  m_Dir = test_common::NewFolder("vdevice-");
  ASSERT_FALSE(m_Dir.empty());
  setenv("ZUNO_PLATFORM_DIR", m_Dir.c_str(), 1);
  bundle::SetMainBundleFolder(ZUNO_APP_BUNDLE);
  m_Host = std::make_unique<CAudioHost>(ZUNO_AUDIO_BUNDLE, "ZunoAudio_Create");
  m_Server = std::make_unique<CAudioHostServer>(*m_Host, audiohost::SocketPath());
}

void CHostFixture::TearDown() {
  m_Server.reset();
  m_Host.reset();
  bundle::SetMainBundleFolder({});
  QDir(QString::fromStdString(m_Dir)).removeRecursively();
}

}  // namespace vdevice_test

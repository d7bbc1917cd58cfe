/*
 * SetUp makes the app bundle the main bundle, loads the audio driver into a host, then serves it;
 * TearDown undoes this in reverse, dropping the server before its host.
 */
#include "tests/vdevice/HostFixture.h"

#include "platform/coreaudio/HostProtocol.h"
#include "platform/bundle/Foundation.h"

namespace vdevice_test {

void CHostFixture::SetUp() {
  bundle::SetMainBundleFolder(ZUNO_APP_BUNDLE);
  m_Host = std::make_unique<CAudioHost>(ZUNO_AUDIO_BUNDLE, "ZunoAudio_Create");
  m_Server = std::make_unique<CAudioHostServer>(*m_Host, audiohost::SocketPath());
}

void CHostFixture::TearDown() {
  m_Server.reset();
  m_Host.reset();
  bundle::SetMainBundleFolder({});
}

}  // namespace vdevice_test

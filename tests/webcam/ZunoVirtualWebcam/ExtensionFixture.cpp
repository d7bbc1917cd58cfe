/*
 * Runs the webcam extension's provider source in-process behind a CMIOExtensionRuntime, so tests
 * reach it the way a client would. SetUp builds the recorder, then the provider source, then the
 * runtime. The recorder is attached as the provider's observer, so Announced can later read the
 * property notices it collected. Commands are archived SValues written to the provider's
 * camera_cmd property through SendCommand and SendBytes. DeviceSource reads devices on the
 * framework queue, while DeviceByLegacyID reads the provider's list directly.
 */
#include "tests/webcam/ZunoVirtualWebcam/ExtensionFixture.h"

namespace cmioext_test {

void CExtensionFixture::SetUp() {
  // Created first so it can be attached as observer before the runtime exists and before any
  // property is written.
  m_Recorder = std::make_shared<CRecorder>();
  m_ProviderSource = zuno_webcam::ZunoVirtualWebcamProviderSource::init(nullptr, nullptr);
  m_ProviderSource->provider()->SetObserver(m_Recorder);
  // The runtime wraps the same provider the source owns; every fixture call goes through it rather
  // than to the provider directly.
  m_Runtime = std::make_unique<CMIOExtensionRuntime>(m_ProviderSource->provider());
}

void CExtensionFixture::TearDown() {
  // Devices go on the framework queue, as they live there.
  dispatch_sync(m_ProviderSource->provider()->frameworkQueue(), [this]() { m_ProviderSource->removeAllDevices(); });
  // The runtime goes before the provider source, reversing SetUp, since the runtime was built on
  // the source's provider.
  m_Runtime.reset();
  m_ProviderSource.reset();
}

// Writes raw bytes as the provider's camera_cmd property. The status comes from the runtime, so a
// command the extension rejects still returns 0, as the tests show.
OSStatus CExtensionFixture::SendBytes(CFDataRef bytes) {
  return m_Runtime->SetProperties(m_ProviderSource->provider()->objectID(),
                                  {{zuno_webcam::CMIOExtensionPropertyProvider_camera_cmd,
                                    CMIOExtensionPropertyState(bytes)}});
}

// The archived data from Archive lives until the end of this full expression, so it outlasts the
// SendBytes call.
OSStatus CExtensionFixture::SendCommand(const SValue& command) { return SendBytes(Archive(command).get()); }

void CExtensionFixture::CreateDevice(const std::string& name, const std::string& uuid,
                                     std::vector<SValue> resolutions) {
  // A fatal ASSERT here only returns from this void helper; the calling test keeps running after
  // the failure is recorded.
  ASSERT_EQ(SendCommand(Dict({{"cmd", Str("create_device")},
                              {"name", Str(name)},
                              {"uuid", Str(uuid)},
                              {"resolutions", Arr(std::move(resolutions))}})),
            0);
}

std::shared_ptr<zuno_webcam::ZunoVirtualWebcamDeviceSource> CExtensionFixture::DeviceSource(const std::string& uuid) {
  std::shared_ptr<zuno_webcam::ZunoVirtualWebcamDeviceSource> out;
  // The lookup runs synchronously on the framework queue, so it is ordered with the extension's
  // own device changes; out is captured by reference and filled before dispatch_sync returns.
  dispatch_sync(m_ProviderSource->provider()->frameworkQueue(),
                [&]() { out = m_ProviderSource->DeviceSourceFor(uuid); });
  return out;
}

CMIOExtensionDeviceRef CExtensionFixture::DeviceByLegacyID(const std::string& uuid) {
  for (const CMIOExtensionDeviceRef& d : m_ProviderSource->provider()->devices())
    if (d->legacyDeviceID() == uuid) return d;
  return nullptr;
}

uint32_t CExtensionFixture::ReadDeviceU32(const CMIOExtensionDeviceRef& device, const CMIOExtensionProperty& name) {
  CMIOExtensionPropertyStates states;
  // 0xFFFFFFFF marks a failed read or a property missing from the reply, so a test cannot tell
  // that value apart from a failure.
  if (m_Runtime->GetProperties(device->objectID(), {name}, states) != 0) return 0xFFFFFFFF;
  auto it = states.find(name);
  return it == states.end() ? 0xFFFFFFFF : U32(&it->second);
}

std::vector<uint32_t> CExtensionFixture::Announced(const CMIOExtensionDeviceRef& device,
                                                   const CMIOExtensionProperty& name) {
  std::vector<uint32_t> out;
  // Each notice for this device and property with exactly 4 bytes of payload is decoded
  // little-endian: bytes 01 02 00 00 give 1 + 2<<8 = 513. Notices of any other size are skipped.
  for (const CRecorder::SNotice& n : m_Recorder->Notices())
    if (n.object == device->objectID() && n.property == name && n.bytes.size() == 4)
      out.push_back(n.bytes[0] | (n.bytes[1] << 8) | (n.bytes[2] << 16) | (static_cast<uint32_t>(n.bytes[3]) << 24));
  return out;
}

CMIOExtensionClientRef CExtensionFixture::NewClient() {
  // One number for both: the order the arguments are evaluated in is the compiler's.
  const int number = ++m_Clients;
  // The first client is client-1 with 1001, the second client-2 with 1002, and so on.
  return std::make_shared<CMIOExtensionClient>("client-" + std::to_string(number), 1000 + number);
}

}  // namespace cmioext_test

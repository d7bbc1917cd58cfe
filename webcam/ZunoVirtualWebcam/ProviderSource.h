#pragma once
// The provider as a whole: identity and version, the application's commands, one
// camera per "create_device", and the watch that removes them when the
// application ends.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cmioext/CMIOExtension.h"
#include "webcam/ZunoVirtualWebcam/DeviceSource.h"
#include "webcam/ZunoVirtualWebcam/PidWatchdog.h"
#include "webcam/ZunoVirtualWebcam/SharedTypes.h"

namespace zuno_webcam {

extern const CMIOExtensionProperty CMIOExtensionPropertyProvider_camera_cmd;  // "4cc_cmdc_glob_0000"
extern const CMIOExtensionProperty CMIOExtensionPropertyProvider_version;     // "4cc_epvb_glob_0000"

// "CFBundleShortVersionString(CFBundleVersion)", or empty when either is missing.
std::string VersionText(CFDictionaryRef infoDictionary);

class ZunoVirtualWebcamProviderSource : public CMIOExtensionProviderSource,
                                        public std::enable_shared_from_this<ZunoVirtualWebcamProviderSource> {
 public:
  // Without a client queue the framework calls the sources on its own queue.
  static std::shared_ptr<ZunoVirtualWebcamProviderSource> init(dispatch_queue_t clientQueue,
                                                               CFDictionaryRef infoDictionary);
  ~ZunoVirtualWebcamProviderSource() override;

  const CMIOExtensionProviderRef& provider() const { return m_Provider; }
  const std::shared_ptr<PidWatchdog>& pid_watchdog() const { return m_Watchdog; }

  void connect(const CMIOExtensionClientRef& client) override;
  void disconnect(const CMIOExtensionClientRef& client) override;
  CMIOExtensionProperties availableProperties() override;
  CMIOExtensionProviderProperties providerProperties(const CMIOExtensionProperties& properties) override;
  void setProviderProperties(const CMIOExtensionProviderProperties& properties) override;

  void handleCommand(CFDataRef data);
  void addDevice(const std::string& name, const std::string& uuid, const std::vector<VideoResolutionType>& resolutions);
  void removeDevice(const std::string& uuid);
  void removeAllDevices();
  // From the watchdog's thread; the work runs on the framework queue.
  void PidNotification(intptr_t status);
  void PidErrorNotification();

  // The device source of a uuid, or null (framework queue only).
  std::shared_ptr<ZunoVirtualWebcamDeviceSource> DeviceSourceFor(const std::string& uuid) const;

 private:
  ZunoVirtualWebcamProviderSource() = default;
  void RunCommand(CFDictionaryRef command);

  CMIOExtensionProviderRef m_Provider;
  // Framework queue only: the watchdog's notifications are posted there.
  std::map<std::string, std::shared_ptr<ZunoVirtualWebcamDeviceSource>> deviceSource;
  std::shared_ptr<PidWatchdog> m_Watchdog;
  std::string m_Version;
};

}  // namespace zuno_webcam

/*
 * Serves the provider's properties and turns the bytes the application writes to the command
 * property into actions on cameras. A write goes through setProviderProperties to handleCommand,
 * which unarchives the bytes, checks every decoded class and passes a dictionary to RunCommand.
 * RunCommand picks a branch by its "cmd" string and throws Errors on bad fields, which
 * handleCommand logs. Cameras are kept in deviceSource by uuid and registered with m_Provider, and
 * removeAllDevices empties both. The watchdog's exit notice arrives on its own thread and is
 * posted to the framework queue, where the map is touched.
 */
#include "webcam/ZunoVirtualWebcam/ProviderSource.h"

#include "platform/cf/BinaryCoding.h"
#include "platform/cmioext/Log.h"

namespace zuno_webcam {

const CMIOExtensionProperty CMIOExtensionPropertyProvider_camera_cmd = cmioext::PropertyName(FourCC("cmdc"));
const CMIOExtensionProperty CMIOExtensionPropertyProvider_version = cmioext::PropertyName(FourCC("epvb"));

namespace {

// Reading the command property always returns this fixed text; providerProperties sends its bytes
// without the trailing NUL. Commands only flow inward through setProviderProperties.
constexpr char kCommandReadBack[] = "This is not a property you are looking for";
// Commands are a few hundred bytes; anything far larger is not one.
constexpr CFIndex kMaxCommandBytes = 64 * 1024;

// Any other type, or a failed conversion, gives an empty string. The buffer is sized for the worst
// case plus one byte for the terminator, then cut back so only the bytes before the first NUL
// remain.
std::string Text(CFTypeRef s) {
  if (CFGetTypeID(s) != CFStringGetTypeID()) return {};
  auto str = static_cast<CFStringRef>(s);
  const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(str), kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<size_t>(size), '\0');
  if (!CFStringGetCString(str, out.data(), size, kCFStringEncodingUTF8)) return {};
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

bool IsString(CFTypeRef v) { return v && CFGetTypeID(v) == CFStringGetTypeID(); }
bool IsNumber(CFTypeRef v) { return v && CFGetTypeID(v) == CFNumberGetTypeID(); }

// The key string is built afresh on each call. A missing key yields null, which IsString and
// IsNumber reject.
CFTypeRef Value(CFDictionaryRef d, const char* key) {
  cf::CRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
  return CFDictionaryGetValue(d, k.get());
}

// The decoder admits dictionaries, strings, arrays and numbers only.
bool AllowedClasses(CFTypeRef v) {
  // Walks arrays and dictionaries recursively and checks keys as well as values. Any other type,
  // such as data or a date, rejects the whole tree.
  const CFTypeID t = CFGetTypeID(v);
  if (t == CFStringGetTypeID() || t == CFNumberGetTypeID()) return true;
  if (t == CFArrayGetTypeID()) {
    auto a = static_cast<CFArrayRef>(v);
    for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
      if (!AllowedClasses(CFArrayGetValueAtIndex(a, i))) return false;
    return true;
  }
  if (t == CFDictionaryGetTypeID()) {
    auto d = static_cast<CFDictionaryRef>(v);
    const CFIndex n = CFDictionaryGetCount(d);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i)
      if (!AllowedClasses(keys[i]) || !AllowedClasses(values[i])) return false;
    return true;
  }
  return false;
}

// A decoding failure as the platform's archiver reports it.
struct SDecodingError {
  std::string description =
      "Error Domain=NSCocoaErrorDomain Code=4864 \"The data couldn’t be read because it isn’t in the correct "
      "format.\"";
  std::string localizedDescription = "The data couldn’t be read because it isn’t in the correct format.";
};

std::string DataDescription(CFDataRef data) { return "{length = " + std::to_string(CFDataGetLength(data)) + "}"; }

std::string DeviceDescription(const CMIOExtensionDeviceRef& device) {
  return "<CMIOExtensionDevice: " + device->localizedName() + " " + device->deviceID() + ">";
}

// Writes both texts as two log lines. Decoding failures and errors thrown by RunCommand both come
// here.
void LogCommandFailure(const std::string& description, const std::string& localized, CFDataRef data) {
  os_log_error("Error: %@", description);
  os_log("Error test %s %@ ", localized, DataDescription(data));
}

}  // namespace

// Example: short version "2.1" and version "45" give "2.1(45)". A missing dictionary or a
// non-string entry gives an empty string, and providerProperties then reports that as the version.
std::string VersionText(CFDictionaryRef info) {
  if (!info) return {};
  CFTypeRef shortVersion = Value(info, "CFBundleShortVersionString");
  CFTypeRef version = Value(info, "CFBundleVersion");
  if (!IsString(shortVersion) || !IsString(version)) return {};
  return Text(shortVersion) + "(" + Text(version) + ")";
}

// The watchdog's callbacks hold only a weak reference, since the source owns the watchdog. Once
// the source is gone they do nothing. m_Watchdog stays null when PidWatchdog::init fails, and
// "connect" commands are then ignored.
std::shared_ptr<ZunoVirtualWebcamProviderSource> ZunoVirtualWebcamProviderSource::init(
    dispatch_queue_t clientQueue, CFDictionaryRef infoDictionary) {
  std::shared_ptr<ZunoVirtualWebcamProviderSource> self(new ZunoVirtualWebcamProviderSource());
  self->m_Version = VersionText(infoDictionary);
  std::weak_ptr<ZunoVirtualWebcamProviderSource> weak = self;
  self->m_Watchdog = PidWatchdog::init(
      [weak](intptr_t status) {
        if (auto s = weak.lock()) s->PidNotification(status);
      },
      [weak]() {
        if (auto s = weak.lock()) s->PidErrorNotification();
      });
  self->m_Provider = std::make_shared<CMIOExtensionProvider>(self, std::move(clientQueue));
  return self;
}

ZunoVirtualWebcamProviderSource::~ZunoVirtualWebcamProviderSource() {
  // Stop ends the watchdog's thread and waits for it, so the thread does not outlive the source.
  if (m_Watchdog) m_Watchdog->Stop();
}

void ZunoVirtualWebcamProviderSource::connect(const CMIOExtensionClientRef&) {}
void ZunoVirtualWebcamProviderSource::disconnect(const CMIOExtensionClientRef&) {}

CMIOExtensionProperties ZunoVirtualWebcamProviderSource::availableProperties() {
  return {CMIOExtensionPropertyProviderManufacturer, CMIOExtensionPropertyProviderName,
          CMIOExtensionPropertyProvider_version, CMIOExtensionPropertyProvider_camera_cmd};
}

CMIOExtensionProviderProperties ZunoVirtualWebcamProviderSource::providerProperties(
    const CMIOExtensionProperties& properties) {
  CMIOExtensionProviderProperties out;
  // Only the requested properties are filled; the others stay unset in out.
  if (properties.count(CMIOExtensionPropertyProviderManufacturer)) out.setManufacturer("Quillrex");
  if (properties.count(CMIOExtensionPropertyProviderName)) out.setName("ZunoWebcamProvider");
  if (properties.count(CMIOExtensionPropertyProvider_version))
    out.setPropertyState(CMIOExtensionPropertyState::WithString(m_Version), CMIOExtensionPropertyProvider_version);
  if (properties.count(CMIOExtensionPropertyProvider_camera_cmd))
    out.setPropertyState(CMIOExtensionPropertyState::WithData(kCommandReadBack, sizeof kCommandReadBack - 1),
                         CMIOExtensionPropertyProvider_camera_cmd);
  return out;
}

void ZunoVirtualWebcamProviderSource::setProviderProperties(const CMIOExtensionProviderProperties& properties) {
  const CMIOExtensionPropertyState* command = properties.state(CMIOExtensionPropertyProvider_camera_cmd);
  // Only the command property is acted on, and only when its value is CFData. Other types are
  // ignored without logging.
  if (command && command->value() && CFGetTypeID(command->value()) == CFDataGetTypeID())
    handleCommand(static_cast<CFDataRef>(command->value()));
}

void ZunoVirtualWebcamProviderSource::handleCommand(CFDataRef data) {
  cf::CRef<CFTypeRef> root;
  // Data over 64 KiB is never unarchived. root stays null, and the write is logged as a decoding
  // failure, like bytes the archiver cannot read.
  if (CFDataGetLength(data) <= kMaxCommandBytes) root = cf::CRef<CFTypeRef>(NSKeyedUnarchiverUnarchiveObjectWithData(data));
  // Class checking follows decoding, so a readable archive holding a type outside the allowed set
  // gets the same decoding error.
  if (!root || !AllowedClasses(root.get())) {
    const SDecodingError e;
    LogCommandFailure(e.description, e.localizedDescription, data);
    return;
  }
  // A valid archive whose root is a string, number or array is dropped without logging.
  if (CFGetTypeID(root.get()) != CFDictionaryGetTypeID()) return;
  try {
    RunCommand(static_cast<CFDictionaryRef>(root.get()));
  } catch (const Errors& e) {
    LogCommandFailure(e.description(), e.localizedDescription(), data);
  }
}

void ZunoVirtualWebcamProviderSource::RunCommand(CFDictionaryRef command) {
  CFTypeRef cmd = Value(command, "cmd");
  if (!IsString(cmd)) throw Errors(Errors::UnknownPropertyError, "Error 1");
  const std::string name = Text(cmd);
  if (name == "connect") {
    // Without a watchdog, connect returns silently and nothing is watched.
    if (!m_Watchdog) return;
    CFTypeRef pid = Value(command, "pid");
    if (!IsNumber(pid)) throw Errors(Errors::UnknownPropertyError, "Error 2");
    // IntValue keeps the low 32 bits, so a pid of 4294967301 becomes 5 and 2.9 becomes 2.
    const int32_t value = IntValue(static_cast<CFNumberRef>(pid));
    // 0 is the watchdog's "none", and no process has a negative pid.
    const bool res = value > 0 && m_Watchdog->watch(value);
    // res is false for a pid of 0 or below, with no call to watch. It is also false when another
    // pid is already watched.
    os_log("res=%{bool}d", res);
  } else if (name == "create_device") {
    CFTypeRef deviceName = Value(command, "name");
    if (!IsString(deviceName)) throw Errors(Errors::UnknownPropertyError, "Error 3");
    CFTypeRef uuid = Value(command, "uuid");
    if (!IsString(uuid)) throw Errors(Errors::UnknownPropertyError, "Error 4");
    CFTypeRef resolutions = Value(command, "resolutions");
    if (!resolutions || CFGetTypeID(resolutions) != CFArrayGetTypeID())
      throw Errors(Errors::UnknownPropertyError, "Error 5");
    auto list = static_cast<CFArrayRef>(resolutions);
    // Every element must be a number, or "Error 5" is thrown. Numbers that are not codes pass here
    // and are dropped later by VideoResolutionTypesFromArray, so [4, 99] yields one code.
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i)
      if (!IsNumber(CFArrayGetValueAtIndex(list, i))) throw Errors(Errors::UnknownPropertyError, "Error 5");
    // An empty or all-unknown list still creates the device, with an empty code list.
    addDevice(Text(deviceName), Text(uuid), VideoResolutionTypesFromArray(list));
  } else if (name == "destroy_device") {
    CFTypeRef uuid = Value(command, "uuid");
    if (!IsString(uuid)) throw Errors(Errors::UnknownPropertyError, "Error 6");
    removeDevice(Text(uuid));
  } else if (name == "destroy_all_devices") {
    removeAllDevices();
  } else {
    throw Errors(Errors::UnknownPropertyError, "Error 0");
  }
}

void ZunoVirtualWebcamProviderSource::addDevice(const std::string& name, const std::string& uuid,
                                                const std::vector<VideoResolutionType>& resolutions) {
  // The application resends a uuid it created: the camera it has stays as it is.
  if (deviceSource.count(uuid)) return;
  // The source is stored in the map before registration, so the entry stays even when the provider
  // throws; that failure is only logged. A uuid already in the map returns before this point.
  std::shared_ptr<ZunoVirtualWebcamDeviceSource> source = ZunoVirtualWebcamDeviceSource::init(name, uuid, resolutions);
  deviceSource[uuid] = source;
  try {
    m_Provider->addDevice(source->device());
  } catch (const NSError& e) {
    os_log("Error adding %s : %s", name, e.localizedDescription());
  }
}

void ZunoVirtualWebcamProviderSource::removeDevice(const std::string& uuid) {
  auto it = deviceSource.find(uuid);
  if (it == deviceSource.end()) return;
  try {
    m_Provider->removeDevice(it->second->device());
  } catch (const NSError& e) {
    os_log(" Error removing %s : %s", uuid, e.localizedDescription());
  }
  // Erased after the removal attempt, whether or not the provider threw. An unknown uuid returned
  // earlier with no change.
  deviceSource.erase(it);
}

void ZunoVirtualWebcamProviderSource::removeAllDevices() {
  // Iterates the provider's own device list, not the map, so every registered device is removed.
  // The map is then cleared in one step.
  for (const CMIOExtensionDeviceRef& device : m_Provider->devices()) {
    try {
      m_Provider->removeDevice(device);
    } catch (const NSError& e) {
      os_log("Error removing %@ : %s", DeviceDescription(device), e.localizedDescription());
    }
  }
  deviceSource.clear();
}

void ZunoVirtualWebcamProviderSource::PidNotification(intptr_t) {
  // shared_from_this needs the source to be owned by a shared_ptr, which init ensures. The exit
  // status is unused, so any exit removes all devices. The work moves to the framework queue
  // because deviceSource may only be touched there, and a source destroyed in the meantime skips
  // it.
  std::weak_ptr<ZunoVirtualWebcamProviderSource> weak = shared_from_this();
  dispatch_async(m_Provider->frameworkQueue(), [weak]() {
    if (auto self = weak.lock()) {
      self->removeAllDevices();
      os_log("Application exited");
    }
  });
}

// Errors from the watch are only logged; devices stay.
void ZunoVirtualWebcamProviderSource::PidErrorNotification() { os_log("Got error while watching app"); }

std::shared_ptr<ZunoVirtualWebcamDeviceSource> ZunoVirtualWebcamProviderSource::DeviceSourceFor(
    const std::string& uuid) const {
  // Null for an unknown uuid; the map is left unchanged.
  auto it = deviceSource.find(uuid);
  return it == deviceSource.end() ? nullptr : it->second;
}

}  // namespace zuno_webcam

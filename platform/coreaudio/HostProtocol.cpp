/*
 * Carries host-protocol messages as CF dictionaries, one per packet, and builds and reads their
 * fields. SendMessage encodes a dictionary and sends it, with at most one descriptor.
 * ReceiveMessage loops until a packet decodes to a dictionary, and hands out at most one
 * descriptor. Put, Get, NewMessage, Op, PutAddress and GetAddress store numbers as SInt64 under
 * UTF-8 string keys. IsCFValued and HasCFQualifier tell the callers which selectors carry CF
 * objects.
 */
#include "platform/coreaudio/HostProtocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/DescriptorPassing.h"
#include "platform/cf/BinaryCoding.h"

namespace audiohost {

// The environment variable named first wins outright; otherwise a subfolder of XDG_RUNTIME_DIR is
// used, and /tmp only when neither is set.
std::string SocketPath() {
  std::string dir;
  if (const char* d = std::getenv("ZUNO_PLATFORM_DIR"))
    dir = d;
  else if (const char* r = std::getenv("XDG_RUNTIME_DIR"))
    dir = std::string(r) + "/zuno";
  else
    dir = "/tmp/zuno";
  return dir + "/audiohost";
}

bool SendMessage(int fd, CFDictionaryRef message, bool wait, int passed) {
  std::vector<uint8_t> bytes;
  // The size is refused here because the receiver reads into a kMaxMessage buffer and drops any
  // packet truncated by it.
  if (!cf::Encode(message, bytes) || bytes.size() > kMaxMessage) return false;
  std::vector<int> fds;
  if (passed >= 0) fds.push_back(passed);
  // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; the send counts as success
  // only when the whole packet went out.
  return platform::SendWithDescriptors(fd, bytes.data(), bytes.size(), fds, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT)) ==
         static_cast<ssize_t>(bytes.size());
}

cf::CRef<CFDictionaryRef> ReceiveMessage(int fd, int* passed) {
  if (passed) *passed = -1;
  std::vector<uint8_t> buffer(kMaxMessage);
  std::vector<int> fds;
  for (;;) {
    int flags = 0;
    const ssize_t n = platform::ReceiveWithDescriptors(fd, buffer.data(), buffer.size(), fds, 0, &flags);
    // Zero or an error is taken as the peer gone; descriptors that came with it are closed so none
    // stay open.
    if (n <= 0) {
      for (int d : fds) ::close(d);
      return {};
    }
    // A packet larger than any message, or with more descriptors than we take, is not ours.
    cf::CRef<CFTypeRef> value(flags & (MSG_TRUNC | MSG_CTRUNC) ? nullptr
                                                               : cf::Decode(buffer.data(), static_cast<size_t>(n)));
    const bool message = value && CFGetTypeID(value.get()) == CFDictionaryGetTypeID();
    // A descriptor is handed out only when all three hold: it is the first one, the packet is a
    // dictionary, and the caller asked for it. Every other descriptor is closed.
    for (size_t i = 0; i < fds.size(); ++i) {
      if (message && passed && i == 0)
        *passed = fds[i];
      else
        ::close(fds[i]);
    }
    // A packet that is undecodable, truncated or not a dictionary is skipped, and the loop reads
    // the next one.
    if (message) return cf::CRef<CFDictionaryRef>(static_cast<CFDictionaryRef>(value.release()));
  }
}

namespace {
cf::CRef<CFStringRef> Key(const char* key) {
  // Each call makes a fresh key string, which is released at the end of the caller's expression.
  return cf::CRef<CFStringRef>(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
}
}  // namespace

void Put(CFMutableDictionaryRef message, const char* key, SInt64 number) {
  cf::CRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &number));
  CFDictionarySetValue(message, Key(key).get(), n.get());
}

void Put(CFMutableDictionaryRef message, const char* key, CFTypeRef value) {
  // A null value is not stored, so the key stays absent.
  if (value) CFDictionarySetValue(message, Key(key).get(), value);
}

CFTypeRef Get(CFDictionaryRef message, const char* key) { return CFDictionaryGetValue(message, Key(key).get()); }

bool Get(CFDictionaryRef message, const char* key, SInt64* number) {
  CFTypeRef v = Get(message, key);
  // False when the key is missing or is not a number, or when CFNumberGetValue reports that the
  // value did not convert exactly.
  return v && CFGetTypeID(v) == CFNumberGetTypeID() &&
         CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, number);
}

std::string Op(CFDictionaryRef message) {
  CFTypeRef v = Get(message, "op");
  // If "op" is missing, is not a string, or CFStringGetCStringPtr gives no direct UTF-8 pointer,
  // the result is an empty string.
  const char* text =
      v && CFGetTypeID(v) == CFStringGetTypeID() ? CFStringGetCStringPtr(static_cast<CFStringRef>(v), kCFStringEncodingUTF8) : nullptr;
  return text ? text : "";
}

cf::CRef<CFMutableDictionaryRef> NewMessage(const char* op) {
  cf::CRef<CFMutableDictionaryRef> m(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  if (op) {
    cf::CRef<CFStringRef> o(CFStringCreateWithCString(nullptr, op, kCFStringEncodingUTF8));
    Put(m.get(), "op", o.get());
  }
  return m;
}

void PutAddress(CFMutableDictionaryRef message, AudioObjectID object, const AudioObjectPropertyAddress& address) {
  Put(message, "object", static_cast<SInt64>(object));
  Put(message, "selector", static_cast<SInt64>(address.mSelector));
  Put(message, "scope", static_cast<SInt64>(address.mScope));
  Put(message, "element", static_cast<SInt64>(address.mElement));
}

bool GetAddress(CFDictionaryRef message, AudioObjectID* object, AudioObjectPropertyAddress* address) {
  SInt64 o, sel, scope, element;
  if (!Get(message, "object", &o) || !Get(message, "selector", &sel) || !Get(message, "scope", &scope) ||
      !Get(message, "element", &element))
    return false;
  // Each field must fit in 32 bits unsigned. -1 and 0x100000000 both fail, and so the whole
  // address is rejected.
  auto fits = [](SInt64 v) { return v >= 0 && v <= 0xFFFFFFFFLL; };
  if (!fits(o) || !fits(sel) || !fits(scope) || !fits(element)) return false;
  *object = static_cast<AudioObjectID>(o);
  *address = {static_cast<UInt32>(sel), static_cast<UInt32>(scope), static_cast<UInt32>(element)};
  return true;
}

bool IsCFValued(AudioObjectPropertySelector selector) {
  // True only for the listed selectors, two of which are given as FourCC codes; every other
  // selector gives false.
  switch (selector) {
    case kAudioObjectPropertyName:
    case kAudioObjectPropertyManufacturer:
    case kAudioDevicePropertyDeviceUID:
    case kAudioDevicePropertyModelUID:
    case kAudioPlugInPropertyResourceBundle:
    case kAudioDevicePropertyIcon:
    case FourCC("epvb"):
    case FourCC("cmdc"):
      return true;
    default:
      return false;
  }
}

bool HasCFQualifier(AudioObjectPropertySelector selector) {
  // True only for the two translate selectors, whose qualifier is a CF object.
  return selector == kAudioHardwarePropertyTranslateBundleIDToPlugIn ||
         selector == kAudioPlugInPropertyTranslateUIDToDevice;
}

}  // namespace audiohost

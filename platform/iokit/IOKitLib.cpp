/*
 * Imitates IOKit USB notifications on top of a udev monitor. A port holds the monitor, a run-loop
 * source that calls Perform when the monitor's descriptor is readable, the devices present by
 * sysfs path, and the registered notifications. Adding a notification parses the matching
 * dictionary into an SMatch and makes an iterator handle. For a matched notification, that
 * iterator is filled at once with the matching devices present. Each add or remove event then
 * pushes the device into every live iterator that matches and calls that notification's callback.
 * The client drains the iterator with IOIteratorNext, and each device it gets back is a new handle
 * to release.
 */
#include "platform/iokit/IOKitLib.h"

#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "platform/iokit/IOObjects.h"
#include "platform/iokit/UdevUsb.h"

namespace {

using iokit::CIteratorObject;
using iokit::SUsbDevice;

// What a matching dictionary asks for; -1 and empty: any.
struct SMatch {
  // Matched against the device's vendor only when 0 or more.
  int vendor = -1;
  std::vector<int> products;
};

struct SNotification {
  bool matched = false;  // else terminated
  SMatch match;
  IOServiceMatchingCallback callback = nullptr;
  void* refCon = nullptr;
  // Deliver treats the notification as ended once this handle no longer looks up.
  io_iterator_t iterator = 0;
};

// Accepts only a CFNumber that converts to a 32-bit integer; anything else makes Parse reject the
// dictionary.
std::optional<int> Integer(CFTypeRef value) {
  int n = 0;
  if (!value || CFGetTypeID(value) != CFNumberGetTypeID() ||
      !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &n))
    return std::nullopt;
  return n;
}

// The provider class must be "IOUSBDevice". idProduct and idProductArray add to one list. Example:
// {"idVendor": 1133, "idProduct": "*"} gives vendor 1133 and an empty list, so any product from
// that vendor matches.
std::optional<SMatch> Parse(CFDictionaryRef matching) {
  if (!matching || CFGetTypeID(matching) != CFDictionaryGetTypeID() ||
      !CFEqual(CFDictionaryGetValue(matching, CFSTR(kIOProviderClassKey)), CFSTR(kIOUSBDeviceClassName)))
    return std::nullopt;
  SMatch match;
  if (CFTypeRef vendor = CFDictionaryGetValue(matching, CFSTR(kUSBVendorID))) {
    const auto n = Integer(vendor);
    if (!n) return std::nullopt;
    match.vendor = *n;
  }
  if (CFTypeRef product = CFDictionaryGetValue(matching, CFSTR(kUSBProductID))) {
    if (const auto n = Integer(product)) {
      match.products.push_back(*n);
    } else if (!CFEqual(product, CFSTR("*"))) {
      return std::nullopt;
    }
  }
  if (CFTypeRef array = CFDictionaryGetValue(matching, CFSTR(kUSBProductIdsArrayName))) {
    if (CFGetTypeID(array) != CFArrayGetTypeID()) return std::nullopt;
    const auto products = static_cast<CFArrayRef>(array);
    for (CFIndex i = 0; i < CFArrayGetCount(products); ++i) {
      const auto n = Integer(CFArrayGetValueAtIndex(products, i));
      if (!n) return std::nullopt;
      match.products.push_back(*n);
    }
  }
  return match;
}

// A device whose vendor could not be read (-1) fails any match that names a vendor.
bool Matches(const SMatch& match, const SUsbDevice& device) {
  if (match.vendor >= 0 && match.vendor != device.vendor) return false;
  if (match.products.empty()) return true;
  for (int product : match.products)
    if (product == device.product) return true;
  return false;
}

// Null for a released handle or one holding another kind of object.
template <typename T>
std::shared_ptr<T> Object(io_object_t handle) {
  return std::dynamic_pointer_cast<T>(iokit::Lookup(handle));
}

// The name cut to fit, never inside a character.
void CopyName(const std::string& text, io_name_t name) {
  size_t length = std::min(text.size(), sizeof(io_name_t) - 1);
  while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80) --length;
  std::memcpy(name, text.data(), length);
  name[length] = '\0';
}

}  // namespace

struct IONotificationPort {
  iokit::CUdevUsb udev;
  cf::CRef<CFRunLoopSourceRef> source;
  std::map<std::string, SUsbDevice> present;  // by path: a removal finds its ids here
  // Entries are never erased here; an ended notification stays and is skipped.
  std::vector<SNotification> notifications;

  void Deliver(bool added, const SUsbDevice& device) {
    // By index: a callback may add notifications.
    for (size_t i = 0; i < notifications.size(); ++i) {
      // A copy, because a callback that adds a notification may reallocate the vector.
      const SNotification n = notifications[i];
      if (n.matched != added || !Matches(n.match, device)) continue;
      const auto iterator = Object<CIteratorObject>(n.iterator);
      if (!iterator) continue;  // released: the notification has ended
      iterator->Push(device);
      n.callback(n.refCon, n.iterator);
    }
  }

  // One event from the monitor. A device seen already (attached between the
  // watch and the listing) or one never seen (detached then) is not reported again.
  static void Perform(void* info) {
    auto* port = static_cast<IONotificationPort*>(info);
    // Nothing happens for events that are neither an add nor a remove.
    const auto event = port->udev.Receive();
    if (!event) return;
    if (event->added) {
      // An add for a path already present is dropped, so no device is reported twice.
      if (!port->present.emplace(event->device.path, event->device).second) return;
      port->Deliver(true, event->device);
    } else {
      auto it = port->present.find(event->device.path);
      if (it == port->present.end()) return;
      // The remove event carries only the path, so the stored entry supplies the ids that the
      // terminated notifications match on.
      const SUsbDevice device = std::move(it->second);
      port->present.erase(it);
      port->Deliver(false, device);
    }
  }
};

IONotificationPortRef IONotificationPortCreate(mach_port_t) {
  auto* port = new IONotificationPort();
  port->source = cf::CRef<CFRunLoopSourceRef>(
      cmiohost::CreateDescriptorSource(port->udev.Descriptor(), &IONotificationPort::Perform, port));
  // A monitor that failed gives no usable descriptor, so the port is dropped, along with its
  // source and udev.
  if (!port->udev.Ok() || !port->source) {
    delete port;
    return nullptr;
  }
  // Read after the monitor was enabled, so Perform's checks reconcile devices that changed in
  // between.
  for (const SUsbDevice& device : port->udev.Present()) port->present.emplace(device.path, device);
  return port;
}

void IONotificationPortDestroy(IONotificationPortRef notify) { delete notify; }

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify) {
  return notify ? notify->source.get() : nullptr;
}

CFMutableDictionaryRef IOServiceMatching(const char* name) {
  if (!name) return nullptr;
  CFMutableDictionaryRef matching =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  cf::CRef<CFStringRef> value(CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8));
  if (!value) {
    CFRelease(matching);
    return nullptr;
  }
  CFDictionarySetValue(matching, CFSTR(kIOProviderClassKey), value.get());
  return matching;
}

kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort, const char* notificationType,
                                               CFDictionaryRef matching, IOServiceMatchingCallback callback,
                                               void* refCon, io_iterator_t* notification) {
  // Owns the caller's reference from here on, and releases it on every return, failures included.
  const cf::CRef<CFDictionaryRef> taken(matching);
  const bool matched = notificationType && std::strcmp(notificationType, kIOMatchedNotification) == 0;
  const bool terminated = notificationType && std::strcmp(notificationType, kIOTerminatedNotification) == 0;
  const auto match = Parse(matching);
  if (!notifyPort || !callback || !notification || !(matched || terminated) || !match) return kIOReturnBadArgument;
  auto iterator = std::make_shared<CIteratorObject>();
  // A terminated notification's iterator starts empty.
  if (matched)
    for (const auto& [path, device] : notifyPort->present)
      if (Matches(*match, device)) iterator->Push(device);
  *notification = iokit::NewHandle(iterator);
  notifyPort->notifications.push_back(SNotification{matched, *match, callback, refCon, *notification});
  return KERN_SUCCESS;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
  const auto object = Object<CIteratorObject>(iterator);
  // Devices come out first in, first out.
  auto device = object ? object->Take() : std::nullopt;
  return device ? iokit::NewHandle(std::make_shared<iokit::SDeviceObject>(std::move(*device))) : 0;
}

kern_return_t IOObjectRelease(io_object_t object) {
  return iokit::ReleaseHandle(object) ? KERN_SUCCESS : kIOReturnBadArgument;
}

kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, io_name_t name) {
  const auto object = Object<iokit::SDeviceObject>(entry);
  if (!object || !name) return kIOReturnBadArgument;
  // A device without a "product" attribute has no name.
  if (!object->device.name) return kIOReturnNotFound;
  CopyName(*object->device.name, name);
  return KERN_SUCCESS;
}

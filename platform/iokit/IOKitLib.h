#pragma once
// The IOKit calls that watch USB devices come and go: matching dictionaries,
// matched and terminated notifications on a notification port whose run-loop
// source delivers them, iterators and the registry name. Only devices of class
// "IOUSBDevice" are known; the port watches them through a udev monitor.
#include "platform/cf/CoreFoundation.h"
#include "platform/cmiohost/RunLoop.h"

using kern_return_t = int;
using IOReturn = kern_return_t;
using mach_port_t = unsigned int;
using io_object_t = mach_port_t;
using io_iterator_t = io_object_t;
using io_service_t = io_object_t;
using io_registry_entry_t = io_object_t;
using io_name_t = char[128];

constexpr kern_return_t KERN_SUCCESS = 0;
constexpr IOReturn kIOReturnNoMemory = static_cast<IOReturn>(0xe00002bd);
constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xe00002c2);
constexpr IOReturn kIOReturnNotFound = static_cast<IOReturn>(0xe00002f0);
constexpr mach_port_t kIOMainPortDefault = 0;

#define kIOMatchedNotification "IOServiceMatched"
#define kIOTerminatedNotification "IOServiceTerminate"
#define kIOProviderClassKey "IOProviderClass"
#define kIOUSBDeviceClassName "IOUSBDevice"
#define kUSBVendorID "idVendor"
#define kUSBProductID "idProduct"
#define kUSBProductIdsArrayName "idProductArray"

struct IONotificationPort;
using IONotificationPortRef = IONotificationPort*;
using IOServiceMatchingCallback = void (*)(void* refcon, io_iterator_t iterator);

// Null when udev cannot watch the devices. Devices attached from now on are not
// missed: the port watches before it looks at what is present.
IONotificationPortRef IONotificationPortCreate(mach_port_t mainPort);
// The port's notifications end with it; call it when its source runs nowhere.
void IONotificationPortDestroy(IONotificationPortRef notify);
// Owned by the port.
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);

// {"IOProviderClass": name}, one reference to the caller.
CFMutableDictionaryRef IOServiceMatching(const char* name);
// Takes one reference of `matching`. The iterator holds, for a matched
// notification, the matching devices present now; the callback runs on the
// port's run loop when devices join it. Releasing the iterator ends the notification.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort, const char* notificationType,
                                               CFDictionaryRef matching, IOServiceMatchingCallback callback,
                                               void* refCon, io_iterator_t* notification);
// The next device, one reference to the caller; 0 when there is none.
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRelease(io_object_t object);
// A USB device's name is its product string; a device without one has no name.
kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, io_name_t name);

/*
 * Watches IOKit for the product's USB cameras on a thread with its own run loop. The constructor
 * makes the product-id numbers, the run loop and a notification port, then starts Watch. Watch
 * attaches the port to the loop, registers four matched and terminated notifications, and runs the
 * loop until the destructor stops it. Each notification drains its iterator through ReportDevices,
 * which names every device and tells the observer, on the watch thread, whether it was added or
 * removed. The destructor stops the loop, joins the thread, then detaches and destroys the port
 * and releases the iterators.
 */
#include "app/UsbMonitor.h"

#include <pthread.h>

#include <cstdio>

#include "app/UsbDeviceObserver.h"

namespace {

constexpr int kMakerVendorId = ZUNO_USB_MAKER_VENDOR_ID;
constexpr int kSecondVendorId = ZUNO_USB_SECOND_VENDOR_ID;
constexpr int kFirstProductId = ZUNO_USB_FIRST_PRODUCT_ID;
constexpr int kSecondProductId = ZUNO_USB_SECOND_PRODUCT_ID;

// Follows the CoreFoundation Create rule: the caller owns the returned number.
CFNumberRef Number(int value) { return CFNumberCreate(nullptr, kCFNumberSInt32Type, &value); }

}  // namespace

CUsbMonitor::CUsbMonitor(UsbDeviceObserver* observer)
    : m_Observer(observer),
      m_FirstProductId(Number(kFirstProductId)),
      m_SecondProductId(Number(kSecondProductId)),
      m_RunLoop(cmiohost::CreateRunLoop()),
      m_Port(IONotificationPortCreate(kIOMainPortDefault)) {
  try {
    // m_Thread is the last member declared, so Watch starts only after every member it uses is
    // initialised.
    m_Thread = std::thread(&CUsbMonitor::Watch, this);
  } catch (...) {
    // No destructor runs for an object never made: the port goes here.
    if (m_Port) IONotificationPortDestroy(m_Port);
    throw;
  }
}

CUsbMonitor::~CUsbMonitor() {
  // The loop is stopped before anything it runs goes; a stop that comes before
  // the loop runs ends it at once.
  if (m_RunLoop) CFRunLoopStop(m_RunLoop.get());
  // The port and iterators are released only after the thread that uses them has ended.
  m_Thread.join();
  if (m_Port) {
    CFRunLoopRemoveSource(m_RunLoop.get(), IONotificationPortGetRunLoopSource(m_Port), kCFRunLoopDefaultMode);
    IONotificationPortDestroy(m_Port);
  }
  // Slots whose registration never happened stay zero because of the array's zero initialiser, so
  // only registered iterators are released.
  for (io_iterator_t iterator : m_Iterators)
    if (iterator) IOObjectRelease(iterator);
}

QString CUsbMonitor::NormalisedName(const char* registryName) {
  QString name = QString::fromUtf8(registryName);
  name.replace(QLatin1Char(' '), QLatin1Char('-'));
  // Spaces become hyphens and the first character is replaced by 'z' whatever it was: "Box Cam 1"
  // becomes "zox-Cam-1".
  if (!name.isEmpty()) name[0] = QLatin1Char('z');
  return name;
}

void CUsbMonitor::Watch() {
  pthread_setname_np(pthread_self(), "UsbWatch");
  // Without a run loop the thread ends at once; the destructor skips the stop and still joins.
  if (!m_RunLoop) {
    std::fputs("CFRunLoop for the USB watch could not be made\n", stderr);
    return;
  }
  cmiohost::MakeRunLoopCurrent(m_RunLoop.get());
  CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(m_Port), kCFRunLoopDefaultMode);
  // The && chain stops at the first failed registration, so the loop runs only when all four are
  // armed. A failure ends the thread and leaves the later slots zero.
  if (AddMatching(kSecondVendorId, kIOMatchedNotification, &DevicesMatched, &m_Iterators[0], true) &&
      AddMatching(kSecondVendorId, kIOTerminatedNotification, &DevicesTerminated, &m_Iterators[1], true) &&
      AddMatching(kMakerVendorId, kIOMatchedNotification, &DevicesMatched, &m_Iterators[2], false) &&
      AddMatching(kMakerVendorId, kIOTerminatedNotification, &DevicesTerminated, &m_Iterators[3], false))
    CFRunLoopRun();
}

bool CUsbMonitor::AddMatching(int vendorId, const char* notificationType, IOServiceMatchingCallback callback,
                              io_iterator_t* slot, bool anyProduct) {
  CFMutableDictionaryRef matching = IOServiceMatching(kIOUSBDeviceClassName);
  if (!matching) {
    std::fputs("Failed to create matching dictionary for kIOUSBDeviceClassName\n", stderr);
    return false;
  }
  const cf::CRef<CFNumberRef> vendor(Number(vendorId));
  CFDictionarySetValue(matching, CFSTR(kUSBVendorID), vendor.get());
  if (anyProduct) {
    // The "*" product id matches every product of this vendor.
    CFDictionarySetValue(matching, CFSTR(kUSBProductID), CFSTR("*"));
  } else {
    // The member numbers stay owned by the object; the array retains its own references through
    // kCFTypeArrayCallBacks.
    const void* ids[] = {m_FirstProductId.get(), m_SecondProductId.get()};
    const cf::CRef<CFArrayRef> products(CFArrayCreate(nullptr, ids, 2, &kCFTypeArrayCallBacks));
    CFDictionarySetValue(matching, CFSTR(kUSBProductIdsArrayName), products.get());
  }
  // The notification takes the dictionary.
  if (IOServiceAddMatchingNotification(m_Port, notificationType, matching, callback, this, slot) != KERN_SUCCESS) {
    std::fputs("IOServiceAddMatchingNotification failed for kIOMatchedNotification\n", stderr);
    return false;
  }
  // Reports what is present (matched) and arms the notification.
  callback(this, *slot);
  return true;
}

void CUsbMonitor::DevicesMatched(void* refCon, io_iterator_t iterator) {
  static_cast<CUsbMonitor*>(refCon)->ReportDevices(iterator, true);
}

void CUsbMonitor::DevicesTerminated(void* refCon, io_iterator_t iterator) {
  static_cast<CUsbMonitor*>(refCon)->ReportDevices(iterator, false);
}

void CUsbMonitor::ReportDevices(io_iterator_t iterator, bool added) {
  // IOIteratorNext returns 0 when the iterator is drained, and draining is what re-arms the
  // notification. Each device reference is released after it is reported.
  while (io_service_t device = IOIteratorNext(iterator)) {
    ReportDevice(device, added);
    IOObjectRelease(device);
  }
}

void CUsbMonitor::ReportDevice(io_service_t device, bool added) {
  io_name_t name;
  // A device without a product name has nothing to be known by.
  if (IORegistryEntryGetName(device, name) != KERN_SUCCESS || !name[0]) {
    std::fputs("IORegistryEntryGetName\n", stderr);
    return;
  }
  const QString normalised = NormalisedName(name);
  if (added) {
    // Called on the watch thread, so the observer must handle calls from outside the main thread.
    m_Observer->OnUsbDeviceAdded(normalised);
  } else {
    m_Observer->OnUsbDeviceRemoved(normalised);
  }
}

#pragma once
// The USB watch: the product's cameras (the maker's vendor id with the two
// camera product ids, or the second vendor id with any product) reported to an
// observer by their normalised names, from a watch thread of its own.
#include <QString>
#include <thread>

#include "platform/iokit/IOKitLib.h"

class UsbDeviceObserver;

class CUsbMonitor {
 public:
  // Makes the watch thread's run loop and the notification port, then starts
  // the thread; both belong to the record, so a stop is never lost.
  explicit CUsbMonitor(UsbDeviceObserver* observer);
  // Stops and joins the thread, whether it runs, failed to register or ended.
  ~CUsbMonitor();
  CUsbMonitor(const CUsbMonitor&) = delete;
  CUsbMonitor& operator=(const CUsbMonitor&) = delete;

  // "Zuno Cam 2" -> "zuno-Cam-2": the camera's DNS-SD service name. Empty for an empty name.
  static QString NormalisedName(const char* registryName);

 private:
  void Watch();
  bool AddMatching(int vendorId, const char* notificationType, IOServiceMatchingCallback callback,
                   io_iterator_t* slot, bool anyProduct);
  static void DevicesMatched(void* refCon, io_iterator_t iterator);
  static void DevicesTerminated(void* refCon, io_iterator_t iterator);
  void ReportDevices(io_iterator_t iterator, bool added);
  void ReportDevice(io_service_t device, bool added);

  UsbDeviceObserver* const m_Observer;
  const cf::CRef<CFNumberRef> m_FirstProductId;
  const cf::CRef<CFNumberRef> m_SecondProductId;
  const cf::CRef<CFRunLoopRef> m_RunLoop;
  IONotificationPortRef const m_Port;
  // Second vendor matched and terminated, maker vendor matched and terminated.
  io_iterator_t m_Iterators[4] = {};
  std::thread m_Thread;
};

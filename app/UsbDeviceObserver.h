#pragma once
// Told of the product's cameras plugged in and unplugged by USB, on the USB watch thread.
#include <QString>

class UsbDeviceObserver {
 public:
  virtual void OnUsbDeviceAdded(const QString& name) = 0;
  virtual void OnUsbDeviceRemoved(const QString& name) = 0;

 protected:
  ~UsbDeviceObserver() = default;
};

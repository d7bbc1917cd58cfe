#pragma once
// The product's cameras plugged in and unplugged by USB, as Qt signals. They are
// emitted on the USB watch thread: receivers on the main thread get them queued.
#include <QObject>
#include <QString>
#include <memory>

#include "app/UsbDeviceObserver.h"

class CUsbMonitor;

class QUsbDeviceNotifier : public QObject, public UsbDeviceObserver {
  Q_OBJECT

 public:
  explicit QUsbDeviceNotifier(QObject* parent = nullptr);
  ~QUsbDeviceNotifier() override;

  // Main thread. Start watches once (a second call while watching does nothing);
  // Stop ends the watch and joins its thread.
  void Start();
  void Stop();

 signals:
  void UsbDeviceAdded(const QString& name);
  void UsbDeviceRemoved(const QString& name);

 private:
  void OnUsbDeviceAdded(const QString& name) override;
  void OnUsbDeviceRemoved(const QString& name) override;

  std::unique_ptr<CUsbMonitor> m_Monitor;
};

/*
 * Passes the USB watch's observer callbacks on as Qt signals. The monitor is made when Start is
 * called and destroyed by Stop, and the destructor calls Stop, so its thread is joined before the
 * notifier goes.
 */
#include "app/UsbDeviceNotifier.h"

#include "app/MainThread.h"
#include "app/UsbMonitor.h"

QUsbDeviceNotifier::QUsbDeviceNotifier(QObject* parent) : QObject(parent) {}

QUsbDeviceNotifier::~QUsbDeviceNotifier() { Stop(); }

void QUsbDeviceNotifier::Start() {
  AssertMainThread();
  // The check leaves an existing monitor and its thread in place.
  if (!m_Monitor) m_Monitor = std::make_unique<CUsbMonitor>(this);
}

void QUsbDeviceNotifier::Stop() {
  AssertMainThread();
  m_Monitor.reset();
}

void QUsbDeviceNotifier::OnUsbDeviceAdded(const QString& name) { emit UsbDeviceAdded(name); }

void QUsbDeviceNotifier::OnUsbDeviceRemoved(const QString& name) { emit UsbDeviceRemoved(name); }

#pragma once
// The session bus's org.kde.StatusNotifierWatcher, as a desktop panel offers
// it: items register with it, and it says that a host shows them. Qt's tray
// icon exports itself as a StatusNotifierItem only when it finds one.
#include <QDBusContext>
#include <QObject>
#include <QStringList>

namespace tray_test {

class CStatusNotifierWatcher : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)

 public:
  // Gives the name and the object back.
  ~CStatusNotifierWatcher() override;

  // Exports itself and takes the watcher's name on the session bus; false
  // with the reason when the bus refuses.
  bool Register(QString* error);

  QStringList RegisteredStatusNotifierItems() const { return m_Items; }
  bool IsStatusNotifierHostRegistered() const { return true; }
  int ProtocolVersion() const { return 0; }

 public slots:
  // `service` is the item's bus name, or its object path on the caller's
  // connection; either way the item is kept as "<bus name><path>".
  void RegisterStatusNotifierItem(const QString& service);
  void RegisterStatusNotifierHost(const QString& service);

 signals:
  void StatusNotifierItemRegistered(const QString& item);
  void StatusNotifierItemUnregistered(const QString& item);
  void StatusNotifierHostRegistered();

 private slots:
  void OnOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

 private:
  QStringList m_Items;
};

}  // namespace tray_test

/*
 * Serves org.kde.StatusNotifierWatcher at /StatusNotifierWatcher on the session bus and keeps the
 * list of registered items. Register first exports the object, then claims the name, then listens
 * for the bus's NameOwnerChanged. RegisterStatusNotifierItem turns each registration into "<bus
 * name><path>" and announces only new ones. OnOwnerChanged drops and announces the items whose bus
 * name has lost its owner. The destructor gives back the name and the object.
 */
#include "tests/tray/StatusNotifierWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>

namespace tray_test {

namespace {

const char kWatcherService[] = "org.kde.StatusNotifierWatcher";
const char kWatcherPath[] = "/StatusNotifierWatcher";
const char kItemPath[] = "/StatusNotifierItem";

}  // namespace

CStatusNotifierWatcher::~CStatusNotifierWatcher() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(QLatin1String(kWatcherService));
  bus.unregisterObject(QLatin1String(kWatcherPath));
}

bool CStatusNotifierWatcher::Register(QString* error) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    *error = QStringLiteral("no session bus: ") + bus.lastError().message();
    return false;
  }
  if (!bus.registerObject(
          QLatin1String(kWatcherPath), this,
          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties)) {
    *error = QStringLiteral("cannot export the watcher: ") + bus.lastError().message();
    return false;
  }
  if (!bus.registerService(QLatin1String(kWatcherService))) {
    *error = QStringLiteral("the watcher's name is taken: ") + bus.lastError().message();
    return false;
  }
  // An item leaves with its connection.
  bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
              SLOT(OnOwnerChanged(QString, QString, QString)));
  return true;
}

void CStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service) {
  const QString sender = calledFromDBus() ? message().service() : QString();
  // A caller ":1.42" that passes "/StatusNotifierItem" gives ":1.42/StatusNotifierItem"; passing
  // its name ":1.42" gives the same string.
  const QString item = service.startsWith(QLatin1Char('/')) ? sender + service : service + QLatin1String(kItemPath);
  // A repeated registration is ignored, so StatusNotifierItemRegistered fires once per item.
  if (m_Items.contains(item)) return;
  m_Items << item;
  emit StatusNotifierItemRegistered(item);
}

void CStatusNotifierWatcher::RegisterStatusNotifierHost(const QString&) { emit StatusNotifierHostRegistered(); }

void CStatusNotifierWatcher::OnOwnerChanged(const QString& name, const QString&, const QString& newOwner) {
  // An empty new owner means the name has vanished from the bus.
  if (!newOwner.isEmpty()) return;
  // The loop runs over a copy because removeAll edits m_Items. Matching on name plus "/" keeps
  // ":1.4" from removing ":1.42/…".
  for (const QString& item : QStringList(m_Items)) {
    if (!item.startsWith(name + QLatin1Char('/'))) continue;
    m_Items.removeAll(item);
    emit StatusNotifierItemUnregistered(item);
  }
}

}  // namespace tray_test

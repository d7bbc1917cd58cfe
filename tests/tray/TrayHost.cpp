/*
 * Acts as the tests' single tray host. Start connects the watcher's registration signals and takes
 * the watcher's name. OnItemRegistered adopts an item only while none is held, splits it into
 * service and path, subscribes to its change signals and queues a read. ReadItem fetches every
 * item property through Properties.GetAll; when the menu path is new, it subscribes to the menu's
 * signals and reads the layout through OnMenuChanged. Wait polls the same reads until entries
 * appear. Open, Click and Activate make blocking calls. OnItemUnregistered drops the
 * subscriptions, clears all state and adopts the next waiting item.
 */
#include "tests/tray/TrayHost.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>
#include <QtEndian>

#include "tests/common/TestApp.h"

namespace tray_test {

namespace {

const char kItemInterface[] = "org.kde.StatusNotifierItem";
const char kMenuInterface[] = "com.canonical.dbusmenu";
const int kCallTimeoutMs = 10000;

QDBusMessage Call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
  call.setArguments(arguments);
  // The call blocks the thread for up to kCallTimeoutMs. A failure comes back as an error message,
  // whose type each caller checks.
  return QDBusConnection::sessionBus().call(call, QDBus::Block, kCallTimeoutMs);
}

// The largest of the item's pixmaps, a(iiay) of ARGB32 in network byte order.
QImage ReadIcon(const QDBusArgument& pixmaps) {
  QImage icon;
  pixmaps.beginArray();
  while (!pixmaps.atEnd()) {
    int width = 0;
    int height = 0;
    QByteArray data;
    pixmaps.beginStructure();
    pixmaps >> width >> height >> data;
    pixmaps.endStructure();
    // Pixmaps no wider than the kept one are skipped, as are those whose byte count is not width ×
    // height × 4; a 16×16 pixmap needs 1024 bytes. A null image has width 0, so any valid
    // positive-width pixmap beats it.
    if (width <= icon.width() || data.size() != width * height * 4) continue;
    icon = QImage(width, height, QImage::Format_ARGB32);
    const auto* pixels = reinterpret_cast<const quint32*>(data.constData());
    for (int y = 0; y < height; ++y) {
      auto* line = reinterpret_cast<QRgb*>(icon.scanLine(y));
      // Each pixel's network-order bytes become a host-order QRgb, so bytes FF 28 6E C8 become
      // 0xFF286EC8.
      for (int x = 0; x < width; ++x) line[x] = qFromBigEndian(pixels[y * width + x]);
    }
  }
  pixmaps.endArray();
  return icon;
}

// The title of the tool tip (sa(iiay)ss).
QString ReadToolTip(const QDBusArgument& toolTip) {
  QString iconName;
  QString title;
  QString text;
  toolTip.beginStructure();
  toolTip >> iconName;
  // The tool tip's pixmaps must be consumed to reach the title; the image is discarded.
  ReadIcon(toolTip);
  toolTip >> title >> text;
  toolTip.endStructure();
  return title;
}

}  // namespace

bool CTrayHost::Start(QString* error) {
  connect(&m_Watcher, &CStatusNotifierWatcher::StatusNotifierItemRegistered, this, &CTrayHost::OnItemRegistered);
  connect(&m_Watcher, &CStatusNotifierWatcher::StatusNotifierItemUnregistered, this, &CTrayHost::OnItemUnregistered);
  // The signals are connected before the name is taken, so an item that registers as soon as the
  // name appears still reaches OnItemRegistered.
  return m_Watcher.Register(error);
}

bool CTrayHost::Wait(std::chrono::milliseconds timeout) {
  return test_common::WaitFor(
      [this] {
        if (m_Service.isEmpty()) return false;
        // Retrying here covers an item whose properties or menu could not be read when the
        // registration or signals arrived.
        if (m_MenuPath.isEmpty()) ReadItem();
        if (m_Entries.isEmpty() && !m_MenuPath.isEmpty()) OnMenuChanged();
        return !m_Entries.isEmpty();
      },
      test_common::Events(), timeout);
}

void CTrayHost::OnItemRegistered(const QString& item) {
  // Only one item is held at a time; later ones wait in the watcher's list until it leaves.
  if (!m_Service.isEmpty()) return;
  // For ":1.42/StatusNotifierItem" the first slash splits the item into ":1.42" and
  // "/StatusNotifierItem".
  const int slash = item.indexOf(QLatin1Char('/'));
  m_Service = item.left(slash);
  m_ItemPath = item.mid(slash);
  QDBusConnection bus = QDBusConnection::sessionBus();
  for (const char* signal : {"NewToolTip", "NewIcon", "NewStatus"})
    bus.connect(m_Service, m_ItemPath, QLatin1String(kItemInterface), QLatin1String(signal), this,
                SLOT(OnItemChanged()));
  // Read once the registration has been answered: the item may wait for it.
  QMetaObject::invokeMethod(this, &CTrayHost::OnItemChanged, Qt::QueuedConnection);
}

void CTrayHost::OnItemUnregistered(const QString& item) {
  if (item != m_Service + m_ItemPath) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  for (const char* signal : {"NewToolTip", "NewIcon", "NewStatus"})
    bus.disconnect(m_Service, m_ItemPath, QLatin1String(kItemInterface), QLatin1String(signal), this,
                   SLOT(OnItemChanged()));
  // The menu signals are disconnected before m_MenuPath is cleared below, since the disconnect
  // needs that path.
  for (const char* signal : {"LayoutUpdated", "ItemsPropertiesUpdated"})
    bus.disconnect(m_Service, m_MenuPath, QLatin1String(kMenuInterface), QLatin1String(signal), this,
                   SLOT(OnMenuChanged()));
  m_Service.clear();
  m_ItemPath.clear();
  m_MenuPath.clear();
  m_ToolTip.clear();
  m_Status.clear();
  m_Icon = QImage();
  m_Entries.clear();
  // The next item in line, if any.
  const QStringList waiting = m_Watcher.RegisteredStatusNotifierItems();
  // The watcher removes the leaving item before it signals, so the first remaining one is a
  // different item.
  if (!waiting.isEmpty()) OnItemRegistered(waiting.first());
}

void CTrayHost::OnItemChanged() {
  if (!m_Service.isEmpty()) ReadItem();
}

void CTrayHost::ReadItem() {
  const QDBusMessage reply = Call(m_Service, m_ItemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                  QStringLiteral("GetAll"), {QLatin1String(kItemInterface)});
  // On a failed call the previously read values stay.
  if (reply.type() != QDBusMessage::ReplyMessage) return;
  QVariantMap properties;
  // GetAll's a{sv} arrives as a QDBusArgument and is unpacked into a map.
  reply.arguments().value(0).value<QDBusArgument>() >> properties;
  m_ToolTip = ReadToolTip(properties.value(QStringLiteral("ToolTip")).value<QDBusArgument>());
  m_Status = properties.value(QStringLiteral("Status")).toString();
  m_Icon = ReadIcon(properties.value(QStringLiteral("IconPixmap")).value<QDBusArgument>());
  const QString menuPath = properties.value(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
  // An unchanged path means its signals are already connected. A missing Menu property yields an
  // empty path, which equals the initial value, so an item without a menu stops here.
  if (menuPath == m_MenuPath) return;
  m_MenuPath = menuPath;
  QDBusConnection bus = QDBusConnection::sessionBus();
  for (const char* signal : {"LayoutUpdated", "ItemsPropertiesUpdated"})
    bus.connect(m_Service, m_MenuPath, QLatin1String(kMenuInterface), QLatin1String(signal), this,
                SLOT(OnMenuChanged()));
  OnMenuChanged();
}

void CTrayHost::OnMenuChanged() {
  if (m_MenuPath.isEmpty()) return;
  const QDBusMessage reply =
      Call(m_Service, m_MenuPath, QLatin1String(kMenuInterface), QStringLiteral("GetLayout"), {0, -1, QStringList()});
  // The reply carries the revision first and the layout second, so at least two arguments are
  // required.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return;
  m_Entries = ReadLayout(reply.arguments().at(1).value<QDBusArgument>());
}

bool CTrayHost::Activate(QString* error) {
  if (m_Service.isEmpty()) {
    *error = QStringLiteral("no item");
    return false;
  }
  const QDBusMessage reply =
      Call(m_Service, m_ItemPath, QLatin1String(kItemInterface), QStringLiteral("Activate"), {0, 0});
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  *error = QStringLiteral("Activate: ") + reply.errorMessage();
  return false;
}

bool CTrayHost::Open(QString* error) {
  if (m_MenuPath.isEmpty()) {
    *error = QStringLiteral("no item with a menu");
    return false;
  }
  const QDBusMessage shown =
      Call(m_Service, m_MenuPath, QLatin1String(kMenuInterface), QStringLiteral("AboutToShow"), {0});
  if (shown.type() != QDBusMessage::ReplyMessage) {
    *error = QStringLiteral("AboutToShow: ") + shown.errorMessage();
    return false;
  }
  // The entries are read again, since AboutToShow gives the item a chance to change them.
  OnMenuChanged();
  return true;
}

bool CTrayHost::Click(const QString& label, QString* error) {
  if (!Open(error)) return false;
  for (const STrayEntry& entry : m_Entries) {
    // The first visible entry with this label is clicked; a hidden entry is passed over, so its
    // label ends in "no visible entry".
    if (entry.label != label || !entry.visible) continue;
    const QDBusMessage clicked = Call(m_Service, m_MenuPath, QLatin1String(kMenuInterface), QStringLiteral("Event"),
                                      {entry.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    if (clicked.type() == QDBusMessage::ReplyMessage) return true;
    *error = QStringLiteral("Event: ") + clicked.errorMessage();
    return false;
  }
  *error = QStringLiteral("no visible entry \"%1\"").arg(label);
  return false;
}

}  // namespace tray_test

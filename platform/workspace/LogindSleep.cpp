/*
 * Watches logind's PrepareForSleep signal on the system bus and turns it into the two callbacks
 * given at construction. It uses a private named bus connection. Start connects, checks that
 * logind is registered, subscribes the slot and takes a delay inhibitor. The inhibitor's
 * descriptor is held in m_Inhibitor until the will-sleep callback returns, is then dropped so the
 * sleep can go ahead, and is taken again after waking.
 */
#include "platform/workspace/LogindSleep.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace workspace {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

CLogindSleep::CLogindSleep(std::function<void()> willSleep, std::function<void()> didWake)
    : m_WillSleep(std::move(willSleep)),
      m_DidWake(std::move(didWake)),
      m_Connection(QStringLiteral("logind-sleep-%1").arg(reinterpret_cast<quintptr>(this))) {}

CLogindSleep::~CLogindSleep() { QDBusConnection::disconnectFromBus(m_Connection); }

bool CLogindSleep::Start(QString* error) {
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_Connection);
  if (!bus.isConnected()) {
    *error = bus.lastError().message();
    return false;
  }
  if (!bus.interface()->isServiceRegistered(kService)) {
    *error = kService + QStringLiteral(" is not on the system bus");
    return false;
  }
  if (!bus.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                   SLOT(PrepareForSleep(bool)))) {
    *error = bus.lastError().message();
    return false;
  }
  TakeInhibitor();
  return true;
}

void CLogindSleep::PrepareForSleep(bool start) {
  if (start) {
    m_WillSleep();
    m_Inhibitor = QDBusUnixFileDescriptor();  // the machine may sleep now
  } else {
    // The inhibitor is taken again before the wake callback runs, so a sleep that follows soon
    // after is already delayed.
    TakeInhibitor();
    m_DidWake();
  }
}

// Without one (logind refused) the notifications still come, only perhaps late.
void CLogindSleep::TakeInhibitor() {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
  call << QStringLiteral("sleep") << QCoreApplication::applicationName()
       << QStringLiteral("Handles sleep before it comes") << QStringLiteral("delay");
  const QDBusMessage reply = QDBusConnection(m_Connection).call(call);
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
    m_Inhibitor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
}

}  // namespace workspace

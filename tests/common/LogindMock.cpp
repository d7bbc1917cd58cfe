/*
 * Runs python3-dbusmock's logind template as a child process and talks to it over a system-bus
 * connection named for this object. Start launches the mock and waits for its service name.
 * PrepareForSleep asks the mock's Mock interface to emit the Manager's signal, and Inhibitors
 * flattens the ListInhibitors reply. The destructor ends the child before dropping the connection.
 */
#include "tests/common/LogindMock.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <atomic>

#include "tests/common/TestApp.h"
#include "tests/common/WaitFor.h"

namespace test_common {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

// Names run "logind-mock-0", "logind-mock-1" and so on, so each object opens its own connection
// and one destructor's disconnect leaves another object's connection open.
QString NextName() {
  static std::atomic<int> next{0};
  return QStringLiteral("logind-mock-%1").arg(next++);
}

}  // namespace

CLogindMock::CLogindMock()
    : m_Name(NextName()), m_Bus(QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_Name)) {}

CLogindMock::~CLogindMock() {
  m_Logind.terminate();
  m_Logind.waitForFinished(10000);
  QDBusConnection::disconnectFromBus(m_Name);
}

bool CLogindMock::Start() {
  if (!m_Bus.isConnected()) return false;
  // The mock's stderr shows in the test's output.
  m_Logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // Debian's own python, where python3-dbusmock is installed.
  m_Logind.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                  QStringLiteral("--template"), QStringLiteral("logind")});
  // The mock can be called only after it has registered the service name.
  return WaitFor([&] { return m_Bus.interface()->isServiceRegistered(kService).value(); }, Events());
}

bool CLogindMock::PrepareForSleep(bool start, QString* error) {
  QDBusMessage signal =
      QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"),
                                     QStringLiteral("EmitSignal"));
  // EmitSignal takes the interface, the signal name, the signature "b" and the arguments as a list
  // of variants, so the single boolean is wrapped in a QDBusVariant.
  signal << kManager << QStringLiteral("PrepareForSleep") << QStringLiteral("b")
         << QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(start))});
  const QDBusMessage reply = m_Bus.call(signal);
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  *error = reply.errorMessage();
  return false;
}

std::vector<std::string> CLogindMock::Inhibitors() {
  const QDBusMessage reply =
      m_Bus.call(QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("ListInhibitors")));
  std::vector<std::string> held;
  // An error reply gives an empty list, the same result as holding no inhibitors.
  if (reply.type() != QDBusMessage::ReplyMessage) return held;
  const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    QString what, who, why, mode;
    uint uid = 0, pid = 0;
    list.beginStructure();
    // Each entry is four strings and two unsigned ints read in that order; only what and mode are
    // kept, for example "sleep/delay".
    list >> what >> who >> why >> mode >> uid >> pid;
    list.endStructure();
    held.push_back((what + "/" + mode).toStdString());
  }
  list.endArray();
  return held;
}

}  // namespace test_common

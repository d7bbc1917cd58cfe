/*
 * Brings up a private session bus with dbus-run-session, using a configuration written to listen
 * on the program's session bus socket. Inside it runs a shell script that, for the keyring kind,
 * starts an unlocked gnome-keyring-daemon and waits until org.freedesktop.secrets has an owner.
 * The script's first output line means the bus is ready. It then blocks on its standard input, so
 * the destructor ends the session by closing that input. RunTool runs a helper with a
 * thirty-second limit and hands back its output and exit code.
 */
#include "tests/common/SecretService.h"

#include <QDir>
#include <QFile>

#include "tests/common/ProgramFolder.h"

namespace test_common {

namespace {

// Prints the bus address once the keyring (when asked) serves on it, then lives
// until its standard input closes.
const char* const kScript = R"(
if [ "$1" = keyring ]; then
  printf 'zuno-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'; do
    i=$((i + 1)); [ $i -lt 400 ] || exit 1; sleep 0.05
  done
fi
echo "$DBUS_SESSION_BUS_ADDRESS"
exec cat >/dev/null
)";

// A session bus at the program's session bus socket; the empty one activates
// nothing, so no Secret Service can appear on it.
QByteArray BusConfig(CSecretService::EKind kind) {
  // Only the keyring kind gets the standard session service folders, so only its bus can activate
  // the keyring. The policy lets any client own any name and send anywhere.
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
         QByteArray::fromStdString(ProgramSessionBus()) + "</listen>\n" +
         (kind == CSecretService::EKind::Keyring ? "  <standard_session_servicedirs/>\n" : "") + R"(  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

bool CSecretService::Start(EKind kind, QString* error) {
  if (!m_Dir.isValid()) {
    *error = QStringLiteral("no temporary folder");
    return false;
  }
  const QString runtime = m_Dir.path() + QStringLiteral("/run");
  QDir().mkpath(Home());
  QDir().mkpath(runtime);
  // XDG_RUNTIME_DIR must be usable by its owner alone.
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // Built from the program's own environment, so its bus addresses and TMPDIR carry over. Only
  // HOME and the XDG folders point into the temporary folder.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), Home());
  env.insert(QStringLiteral("XDG_DATA_HOME"), Home() + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), Home() + QStringLiteral("/config"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  m_Session.setProcessEnvironment(env);
  // Standard error stays apart from the readiness line on standard output, and is what a failure
  // reports.
  m_Session.setProcessChannelMode(QProcess::SeparateChannels);
  const QString config = m_Dir.path() + QStringLiteral("/bus.conf");
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly) || file.write(BusConfig(kind)) < 0) {
    *error = QStringLiteral("cannot write the bus configuration");
    return false;
  }
  file.close();
  QStringList arguments{QStringLiteral("--config-file=") + config};
  // After "--" the command runs as the session's child. "session" becomes $0 and the last argument
  // becomes $1, which is empty for the empty bus, so the script skips the keyring.
  arguments << QStringLiteral("--") << QStringLiteral("sh") << QStringLiteral("-c") << QLatin1String(kScript)
            << QStringLiteral("session") << (kind == EKind::Keyring ? QStringLiteral("keyring") : QString());
  m_Session.start(QStringLiteral("dbus-run-session"), arguments);
  if (!m_Session.waitForStarted(10000)) {
    *error = QStringLiteral("dbus-run-session does not start: ") + m_Session.errorString();
    return false;
  }
  // A read may bring only part of a line, so this waits, up to thirty seconds each time, until a
  // whole line is there.
  while (!m_Session.canReadLine()) {
    if (!m_Session.waitForReadyRead(30000)) {
      *error = QStringLiteral("the session did not come up: ") + QString::fromUtf8(m_Session.readAllStandardError());
      return false;
    }
  }
  // The printed address is dropped; only its arrival matters.
  m_Session.readLine();
  return true;
}

CSecretService::~CSecretService() {
  // A session that never started, or has already ended, needs nothing.
  if (m_Session.state() == QProcess::NotRunning) return;
  m_Session.closeWriteChannel();  // the session ends with its bus; the keyring daemon leaves with the bus
  if (!m_Session.waitForFinished(10000)) {
    // The session is killed if it has not ended ten seconds after its input closed.
    m_Session.kill();
    m_Session.waitForFinished(10000);
  }
}

QByteArray RunTool(const QString& program, const QStringList& arguments, int* code) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30000)) {
    process.kill();
    process.waitForFinished();
    *code = -1;
    return QByteArray();
  }
  *code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return process.readAllStandardOutput();
}

}  // namespace test_common

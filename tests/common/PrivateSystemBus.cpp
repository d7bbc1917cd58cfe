#include "tests/common/PrivateSystemBus.h"

#include <QTemporaryDir>

namespace test_common {

namespace {

const QString& Socket() {
  static QTemporaryDir* dir = new QTemporaryDir();  // kept until the process ends
  static const QString socket = dir->filePath("system_bus_socket");
  static const bool named = qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).toUtf8());
  (void)named;
  return socket;
}

}  // namespace

bool CPrivateSystemBus::Start() {
  m_Daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1", "--address=unix:path=" + Socket()});
  return m_Daemon.waitForReadyRead(10000);
}

CPrivateSystemBus::~CPrivateSystemBus() {
  m_Daemon.terminate();
  m_Daemon.waitForFinished(10000);
}

}  // namespace test_common

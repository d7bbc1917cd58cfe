/*
 * Keeps a dbus-daemon on the program's system bus socket for as long as the object lives.
 */
#include "tests/common/PrivateSystemBus.h"

#include "tests/common/ProgramFolder.h"

namespace test_common {

bool CPrivateSystemBus::Start() {
  const QString address = QStringLiteral("unix:path=") + QString::fromStdString(ProgramSystemBus());
  m_Daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1", "--address=" + address});
  // The daemon prints its address once it listens, so output within ten seconds means it came up.
  return m_Daemon.waitForReadyRead(10000);
}

CPrivateSystemBus::~CPrivateSystemBus() {
  m_Daemon.terminate();
  m_Daemon.waitForFinished(10000);
}

}  // namespace test_common

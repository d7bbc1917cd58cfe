/*
 * Runs a program as a child process and collects its standard output in m_Output, while its
 * standard error goes straight to the test's own. The output grows only as events run, so both
 * waits poll through test_common::WaitFor with events; the destructor stops a program still
 * running.
 */
#include "tests/tray/TrayProgram.h"

#include "tests/common/TestApp.h"

namespace tray_test {

CTrayProgram::CTrayProgram(const QString& program, const QStringList& arguments) {
  m_Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QObject::connect(&m_Process, &QProcess::readyReadStandardOutput,
                   [this] { m_Output += QString::fromUtf8(m_Process.readAllStandardOutput()); });
  m_Process.start(program, arguments);
}

CTrayProgram::~CTrayProgram() {
  if (m_Process.state() == QProcess::NotRunning) return;
  m_Process.terminate();
  if (!m_Process.waitForFinished(10000)) {
    m_Process.kill();
    m_Process.waitForFinished(10000);
  }
}

bool CTrayProgram::AwaitLine(const QString& line) {
  return test_common::WaitFor(
             [&] {
               // Ending early matters: a crashed program stops the wait at once instead of after
               // 20 seconds.
               return m_Output.split(QLatin1Char('\n')).contains(line) || m_Process.state() == QProcess::NotRunning;
             },
             test_common::Events(), std::chrono::seconds(20)) &&
         m_Output.split(QLatin1Char('\n')).contains(line);
}

int CTrayProgram::AwaitExit() {
  if (!test_common::WaitFor([this] { return m_Process.state() == QProcess::NotRunning; }, test_common::Events(),
                            std::chrono::seconds(20)))
    return -1;
  return m_Process.exitStatus() == QProcess::NormalExit ? m_Process.exitCode() : -1;
}

}  // namespace tray_test

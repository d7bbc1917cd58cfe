#pragma once
// A program whose tray icon a test drives: started with the test's environment
// (its X server and session bus), its standard output collected while the test
// runs events, ended with the object.
#include <QString>
#include <QStringList>

#include "tests/common/ChildProcess.h"

namespace tray_test {

class CTrayProgram {
 public:
  CTrayProgram(const QString& program, const QStringList& arguments);
  ~CTrayProgram();
  CTrayProgram(const CTrayProgram&) = delete;
  CTrayProgram& operator=(const CTrayProgram&) = delete;

  qint64 Pid() const { return m_Process.processId(); }
  // Runs events until the program has printed this line; false when it ended
  // or did not print it in time.
  bool AwaitLine(const QString& line);
  // Runs events until the program has ended; its exit code, -1 when it did not
  // end by itself in time or crashed.
  int AwaitExit();
  // Everything it printed so far, for failure messages.
  QString Output() const { return m_Output; }

 private:
  test_common::CChildProcess m_Process;
  QString m_Output;
};

}  // namespace tray_test

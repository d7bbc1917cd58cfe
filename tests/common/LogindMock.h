#pragma once
// python3-dbusmock's logind on the system bus this process names
// (DBUS_SYSTEM_BUS_ADDRESS), ended with the object; sleep and wake sent as
// logind sends them, its inhibitors read back.
#include <QDBusConnection>
#include <QString>
#include <string>
#include <vector>

#include "tests/common/ChildProcess.h"

namespace test_common {

class CLogindMock {
 public:
  CLogindMock();
  ~CLogindMock();
  CLogindMock(const CLogindMock&) = delete;
  CLogindMock& operator=(const CLogindMock&) = delete;

  // Starts it; false once it has not taken its name on the bus in time.
  bool Start();
  // Signals that the machine is going to sleep (true) or has woken (false);
  // false with the bus's reason.
  bool PrepareForSleep(bool start, QString* error);
  // The inhibitors it holds, as "what/mode".
  std::vector<std::string> Inhibitors();

 private:
  const QString m_Name;  // of this object's bus connection
  QDBusConnection m_Bus;
  test_common::CChildProcess m_Logind;
};

}  // namespace test_common

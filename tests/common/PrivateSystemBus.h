#pragma once
// A system bus of this test program's own: a dbus-daemon on the program's
// system bus socket (ProgramFolder.h), which this process and all it starts
// name. The address is read once per process, so every daemon a program starts
// listens on the same socket; each ends with its object.
#include "tests/common/ChildProcess.h"

namespace test_common {

class CPrivateSystemBus {
 public:
  CPrivateSystemBus() = default;
  ~CPrivateSystemBus();
  CPrivateSystemBus(const CPrivateSystemBus&) = delete;
  CPrivateSystemBus& operator=(const CPrivateSystemBus&) = delete;

  // False when no daemon came up.
  bool Start();

 private:
  test_common::CChildProcess m_Daemon;
};

}  // namespace test_common

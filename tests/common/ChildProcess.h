#pragma once
// A program a test starts that ends with the test program, a crash included:
// one left running would keep the test's output open, and ctest would wait for
// it until the test's time-out.
#include <QProcess>

namespace test_common {

class CChildProcess : public QProcess {
 protected:
  void setupChildProcess() override;
};

}  // namespace test_common

// A test program that starts what test programs start (a private session bus
// with a keyring on it, whose daemon detaches, and a program of its own
// session), prints its folder once they run, then waits to be killed.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <cstdio>

#include "tests/common/ProgramFolder.h"
#include "tests/common/SecretService.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  test_common::CSecretService keyring;
  QString error;
  if (!keyring.Start(test_common::CSecretService::EKind::Keyring, &error)) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  QProcess::startDetached(QStringLiteral("setsid"), {QStringLiteral("sleep"), QStringLiteral("600")});
  std::printf("%s\n", test_common::ProgramFolder().c_str());
  std::fflush(stdout);
  pause();
  return 0;
}

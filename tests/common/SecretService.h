#pragma once
// A Secret Service of the test's own: a private session bus (dbus-run-session)
// at the address the test program names as its session bus before its first
// thread, with an unlocked gnome-keyring-daemon on it, or with nothing on it.
// Until one starts, the program has no session bus. Keyrings and the daemon's
// files live in a temporary folder that goes with the object.
#include <QString>
#include <QTemporaryDir>

#include "tests/common/ChildProcess.h"

namespace test_common {

class CSecretService {
 public:
  enum class EKind { Keyring, EmptyBus };

  CSecretService() = default;
  ~CSecretService();
  CSecretService(const CSecretService&) = delete;
  CSecretService& operator=(const CSecretService&) = delete;

  // Starts the bus (and the keyring); false with the reason when it cannot.
  // One at a time in a program.
  bool Start(EKind kind, QString* error);
  // The folder given to the daemon as its HOME and data home.
  QString Home() const { return m_Dir.path() + QStringLiteral("/home"); }

 private:
  QTemporaryDir m_Dir;
  test_common::CChildProcess m_Session;
};

// Runs a program (secret-tool) on the current session bus; its standard output,
// and its exit code in *code.
QByteArray RunTool(const QString& program, const QStringList& arguments, int* code);

}  // namespace test_common

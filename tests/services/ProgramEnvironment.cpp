/*
 * Keeps test state for the whole process in function statics: one server pair, started on the
 * first call, whose origin goes into an environment variable, and one temporary folder published
 * as ZUNO_PLATFORM_BIN. Each is set up by the first call and reset by later ones.
 */
#include "tests/services/ProgramEnvironment.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace services_test {

test_servers::CTestServers& ProgramServers(const char* variable) {
  static const QByteArray named = variable;
  EXPECT_EQ(named, variable) << "the program's servers have one variable";
  static test_servers::CTestServers* servers = nullptr;
  if (servers) {
    servers->Clear();
    return *servers;
  }
  // Never deleted: they serve to the program's end, and end with it.
  servers = new test_servers::CTestServers;
  qputenv(variable, servers->Origin().toUtf8());
  return *servers;
}

QString PlatformBin() {
  static QTemporaryDir bin;
  static const bool named = [] {
    qputenv("ZUNO_PLATFORM_BIN", bin.path().toUtf8());
    return true;
  }();
  (void)named;
  QDir(bin.path()).removeRecursively();
  QDir().mkpath(bin.path());
  return bin.path();
}

}  // namespace services_test

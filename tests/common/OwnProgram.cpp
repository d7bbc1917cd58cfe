/*
 * Runs the current gtest case again in a fresh copy of the test program with extra environment
 * variables. A copy that already holds every given value and runs a single test gets true and runs
 * the body. Otherwise the function starts /proc/self/exe filtered to this case, records a failure
 * unless it passed, and returns false.
 */
#include "tests/common/OwnProgram.h"

#include <QProcessEnvironment>
#include <QStringList>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/common/ChildProcess.h"

namespace test_common {

bool InOwnProgram(const std::map<std::string, std::string>& environment) {
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  const bool named = std::all_of(environment.begin(), environment.end(), [](const auto& entry) {
    const char* value = std::getenv(entry.first.c_str());
    return value && entry.second == value;
  });
  // With {"LANG": "C"}, LANG=C and a filter that selects one test, this returns true; an empty map
  // leaves only the test count to decide.
  if (named && unit.test_to_run_count() == 1) return true;

  const ::testing::TestInfo& test = *unit.current_test_info();
  QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : environment)
    variables.insert(QString::fromStdString(name), QString::fromStdString(value));
  CChildProcess program;
  program.setProcessEnvironment(variables);
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(QStringLiteral("/proc/self/exe"),
                {QStringLiteral("--gtest_filter=%1.%2").arg(test.test_suite_name(), test.name())});
  // Generous: the case's own waits, in a sanitized build.
  const bool ended = program.waitForFinished(240000);
  const std::string output = program.readAll().toStdString();
  // A pass needs a normal exit, code 0 and gtest's one-test pass line in the merged output.
  EXPECT_TRUE(ended && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0 &&
              output.find("[  PASSED  ] 1 test.") != std::string::npos)
      << "in a program of its own" << (ended ? "" : ", " + program.errorString().toStdString()) << ":\n" << output;
  return false;
}

}  // namespace test_common

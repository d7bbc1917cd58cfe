#pragma once
// The processes a test's programs started in a platform folder of the test's
// own, found by the folder their environment names.
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <vector>

namespace test_common {

struct CPlatformProcess {
  pid_t pid;
  pid_t parent;
  QString program;  // what /proc/<pid>/exe points to
};

// Whether the process runs (a zombie no longer does).
bool Alive(pid_t pid);
// Every live process whose environment has `entry` ("NAME=value").
std::vector<CPlatformProcess> ProcessesWith(const QByteArray& entry);
// Every live process whose environment has ZUNO_PLATFORM_DIR=`platformDir`.
std::vector<CPlatformProcess> PlatformProcesses(const QString& platformDir);

}  // namespace test_common

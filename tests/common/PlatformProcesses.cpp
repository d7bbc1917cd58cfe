/*
 * Finds live processes by one entry in their environment, reading /proc. Each numbered directory's
 * environ is split at its NUL separators and compared entry by entry. Its stat supplies the state
 * letter and the parent pid, and its exe link names the program. PlatformProcesses builds the
 * entry from a platform folder.
 */
#include "tests/common/PlatformProcesses.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

namespace test_common {
namespace {

// "state ppid ..." of a process's stat, after its name; empty once it is gone.
QList<QByteArray> StatFields(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return {};
  const QByteArray text = stat.readAll();
  // The name in stat is in parentheses and may itself hold spaces or ')', so the fields start two
  // characters past the last ')'. Field 0 is the state and field 1 the parent pid.
  return text.mid(text.lastIndexOf(')') + 2).split(' ');
}

}  // namespace

bool Alive(pid_t pid) {
  const QList<QByteArray> stat = StatFields(pid);
  // An unreadable stat, as for a process already gone, also counts as not alive.
  return !stat.isEmpty() && !stat[0].startsWith('Z');
}

std::vector<CPlatformProcess> ProcessesWith(const QByteArray& wanted) {
  std::vector<CPlatformProcess> found;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const pid_t pid = entry.toInt(&number);
    if (!number) continue;
    QFile environ(QStringLiteral("/proc/") + entry + QStringLiteral("/environ"));
    const QList<QByteArray> stat = StatFields(pid);
    // A process whose environ cannot be opened, such as another user's, is skipped. So is one
    // whose stat lacks a parent field.
    if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(wanted) && stat.size() > 1 &&
        !stat[0].startsWith('Z'))
      found.push_back({pid, static_cast<pid_t>(stat[1].toInt()),
                       QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe"))});
  }
  return found;
}

std::vector<CPlatformProcess> PlatformProcesses(const QString& platformDir) {
  return ProcessesWith("ZUNO_PLATFORM_DIR=" + QFile::encodeName(platformDir));
}

}  // namespace test_common

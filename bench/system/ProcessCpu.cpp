/*
 * Sums the CPU time of a process and all its descendants: every /proc/<pid>/stat is read once,
 * then each process's parent chain is followed to see whether it reaches the root. Processes that
 * ended before the scan are not counted. The tick total is converted to nanoseconds with the
 * system clock tick rate.
 */
#include "bench/system/ProcessCpu.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

namespace {

struct SStat {
  pid_t parent = 0;
  uint64_t cpuTicks = 0;  // user and system
};

// Fields after the command name, which may hold spaces and parentheses.
bool ReadStat(const std::filesystem::path& file, SStat& stat) {
  std::ifstream in(file);
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last ')' ends the command name, so a name holding ')' still parses.
  const size_t end = line.rfind(')');
  if (end == std::string::npos) return false;
  std::istringstream fields(line.substr(end + 1));
  std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
  if (f.size() < 13) return false;  // state, ppid, ... utime (12th), stime (13th)
  stat.parent = static_cast<pid_t>(std::stol(f[1]));
  // User plus system time, in clock ticks.
  stat.cpuTicks = std::stoull(f[11]) + std::stoull(f[12]);
  return true;
}

}  // namespace

uint64_t ProcessTreeCpuNs(pid_t root) {
  std::map<pid_t, SStat> all;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    SStat stat;
    if (ReadStat(it->path() / "stat", stat)) all[static_cast<pid_t>(std::stol(name))] = stat;
  }
  uint64_t ticks = 0;
  for (const auto& entry : all) {
    // An ancestor chain reaching the root: the process belongs to its tree.
    for (pid_t p = entry.first; p > 1;) {
      // Checked before stepping to the parent, so the root's own time counts.
      if (p == root) {
        ticks += entry.second.cpuTicks;
        break;
      }
      const auto parent = all.find(p);
      if (parent == all.end()) break;
      p = parent->second.parent;
    }
  }
  // At 100 ticks a second, each tick is 10000000 ns.
  return ticks * (1000000000ull / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));
}

}  // namespace bench

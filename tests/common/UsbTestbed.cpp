/*
 * Runs the USB testbed program as a child under umockdev's library and talks to it over two pipes:
 * one command line out and one answer line back for each request. StartUsbSimulation must come
 * first, from main: its first answer is the simulation's root folder, which it names in
 * UMOCKDEV_DIR. Each CUsbTestbed clears the simulation when made and when destroyed. Plug and
 * Unplug each send one command.
 */
#include "tests/common/UsbTestbed.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace test_common {
namespace {

struct SSimulation {
  FILE* commands = nullptr;
  FILE* answers = nullptr;
  std::string root;
};

SSimulation& Simulation() {
  static SSimulation simulation;
  return simulation;
}

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

// One line of the simulation's, without its newline.
std::string ReadLine(FILE* answers) {
  char line[4096];
  // A closed or failed pipe aborts the program, since no test can go on without the simulation.
  if (!answers || !std::fgets(line, sizeof line, answers)) Fail("USB simulation");
  std::string text = line;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string Ask(const std::string& command) {
  SSimulation& s = Simulation();
  if (!s.commands) {
    std::fputs("the test program's main did not start the USB simulation\n", stderr);
    std::abort();
  }
  if (std::fprintf(s.commands, "%s\n", command.c_str()) < 0 || std::fflush(s.commands) != 0) Fail("USB simulation");
  return ReadLine(s.answers);
}

}  // namespace

void StartUsbSimulation() {
  SSimulation& s = Simulation();
  if (s.commands) return;
  // Under the library, as its udev look-ups must see the simulated devices;
  // given to exec, since a sanitizer may run a thread in the forked child.
  static const std::string preload = "LD_PRELOAD=libumockdev-preload.so.0";
  std::vector<char*> env;
  // The child's environment is this one, with any LD_PRELOAD entry replaced by umockdev's library
  // alone.
  for (char** entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0) env.push_back(*entry);
  env.push_back(const_cast<char*>(preload.c_str()));
  env.push_back(nullptr);
  int in[2], out[2];
  // O_CLOEXEC keeps the pipe ends out of programs started later; the child's dup2 copies lose the
  // flag and stay as its standard input and output.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) Fail("pipe");
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    // SIGTERM reaches the simulation once its parent dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    char* const argv[] = {const_cast<char*>(ZUNO_USB_TESTBED_PROGRAM), nullptr};
    execve(ZUNO_USB_TESTBED_PROGRAM, argv, env.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  s.commands = fdopen(in[1], "w");
  s.answers = fdopen(out[0], "r");
  if (!s.commands) Fail("USB simulation");
  // The simulation's first line is its root folder.
  s.root = ReadLine(s.answers);
  setenv("UMOCKDEV_DIR", s.root.c_str(), 1);
}

CUsbTestbed::CUsbTestbed() { Ask("clear"); }

CUsbTestbed::~CUsbTestbed() { Ask("clear"); }

std::string CUsbTestbed::Root() const { return Simulation().root; }

std::string CUsbTestbed::Plug(const std::string& port, int vendor, int product, const char* name, bool announce) {
  // For example, port "1-1", vendor 1, product 2, name "Pad" sends "plug 1-1 1 2 1 Pad". The name
  // goes last, so it may hold spaces.
  return Ask("plug " + port + " " + std::to_string(vendor) + " " + std::to_string(product) + " " +
             (announce ? "1 " : "0 ") + name);
}

void CUsbTestbed::Unplug(const std::string& path) { Ask("unplug " + path); }

}  // namespace test_common

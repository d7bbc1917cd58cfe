/*
 * Runs a child program with its standard output on a pipe and keeps every line read. ExitStatus or
 * End reap the child, and the destructor ends it and closes the pipe.
 */
#include "tests/probe/ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/common/WaitFor.h"

CProgramRun::CProgramRun(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const peer::CMdnsNetwork* network, const std::string& errorLog) {
  int out[2];
  // If the pipe fails, nothing is started and m_Pid stays -1, so ExitStatus returns -1.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  m_Pid = network ? network->SpawnInPeer(argv, env, -1, out[1], errorLog)
                  : peer::CMdnsNetwork::Spawn(argv, env, -1, out[1], errorLog);
  // The parent drops its write end so that the read end reaches end of output once the child's
  // copy closes.
  close(out[1]);
  m_Out = out[0];
  m_Reader = peer::CLineReader(m_Out);
}

CProgramRun::~CProgramRun() {
  End();
  if (m_Out >= 0) close(m_Out);
}

std::string CProgramRun::Await(const std::string& prefix) {
  std::string line;
  while (m_Reader.ReadLine(&line, std::chrono::seconds(60))) {
    m_Lines.push_back(line);
    if (line.compare(0, prefix.size(), prefix) == 0) return line;
  }
  return {};
}

int CProgramRun::ExitStatus() {
  if (m_Pid <= 0) return -1;
  int status = 0;
  pid_t done = 0;
  // Polls waitpid every 10 ms for up to 60 s. On timeout done stays 0, the pid is kept and -1 is
  // returned.
  test_common::WaitFor([&] { return (done = waitpid(m_Pid, &status, WNOHANG)) != 0; },
                       test_common::Sleep(std::chrono::milliseconds(10)), std::chrono::seconds(60));
  if (done != m_Pid) return -1;
  m_Pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void CProgramRun::End() {
  peer::CMdnsNetwork::End(m_Pid);
  m_Pid = -1;
}

void CProgramRun::Signal(int signal) const {
  if (m_Pid > 0) kill(m_Pid, signal);
}

std::string CProgramRun::Output() const {
  std::string text;
  for (const std::string& line : m_Lines) text += line + "\n";
  return text;
}

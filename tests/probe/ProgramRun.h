#pragma once
// A program a probe test runs: its standard output read line by line, the program
// ended with the object.
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/peer/LineReader.h"
#include "tests/peer/mdns_network.h"

class CProgramRun {
 public:
  // Starts `argv` here, or in the peer namespace of `network` when given; its
  // standard error goes to `errorLog` (none: discarded).
  explicit CProgramRun(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                       const peer::CMdnsNetwork* network = nullptr, const std::string& errorLog = {});
  ~CProgramRun();
  CProgramRun(const CProgramRun&) = delete;
  CProgramRun& operator=(const CProgramRun&) = delete;

  // Reads lines until one starts with `prefix` and returns it; empty when the
  // output ended or none came within a generous time.
  std::string Await(const std::string& prefix);
  // Waits for the program's end: its exit status, -1 when it did not exit by itself.
  int ExitStatus();
  // Asks the program to end (SIGTERM) and waits for it.
  void End();
  // Sends `signal` without waiting; End() reaps the program.
  void Signal(int signal) const;
  pid_t Pid() const { return m_Pid; }
  // Every line read so far, for failure messages.
  std::string Output() const;

 private:
  pid_t m_Pid = -1;
  int m_Out = -1;
  peer::CLineReader m_Reader;
  std::vector<std::string> m_Lines;
};

#pragma once
// Lines a child program writes to a pipe, each read with a deadline.
#include <chrono>
#include <string>

namespace peer {

class CLineReader {
 public:
  // Reads `fd`, which stays the caller's to close.
  explicit CLineReader(int fd = -1) : m_Fd(fd) {}

  // The next line without its end; false at the end of the output or when none
  // came within `timeout`.
  bool ReadLine(std::string* line, std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  int m_Fd;
  std::string m_Buffer;
};

}  // namespace peer

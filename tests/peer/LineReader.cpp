/*
 * Splits a pipe's output into lines, keeping bytes read past the current line for later calls,
 * with one deadline per call.
 */
#include "tests/peer/LineReader.h"

#include <poll.h>
#include <unistd.h>

namespace peer {

bool CLineReader::ReadLine(std::string* line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const size_t end = m_Buffer.find('\n');
    if (end != std::string::npos) {
      *line = m_Buffer.substr(0, end);
      m_Buffer.erase(0, end + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{m_Fd, POLLIN, 0};
    // A spent deadline, a poll time-out or a poll error returns false; a partial line stays
    // buffered.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[512];
    const ssize_t n = read(m_Fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    m_Buffer.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace peer

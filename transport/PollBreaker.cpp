/*
 * Owns a non-blocking pipe whose read end a poller watches through GetReadDescriptor; Break writes
 * one byte to the write end to wake it. Construction prints the errno text and throws when pipe2
 * fails, and destruction closes both ends.
 */
#include "transport/PollBreaker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

CPollBreaker::CPollBreaker() {
  int fds[2];
  // Both flags at creation: no window in which an exec could inherit the pipe.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    int e = errno;
    std::string text = "CPollBreaker() failed: [" + std::to_string(e) + "] - " + strerror(e);
    std::cerr << text << std::endl;
    throw std::runtime_error(text);
  }
  m_ReadFd = fds[0];
  m_WriteFd = fds[1];
}

CPollBreaker::~CPollBreaker() {
  close(m_ReadFd);
  close(m_WriteFd);
}

void CPollBreaker::Break() {
  // On a full pipe the non-blocking write fails instead of blocking; the failure is only printed.
  if (write(m_WriteFd, "X", 1) != 1) {
    int e = errno;
    std::cerr << "CSynchroPacketsManager::ReceiverThread: write(pipeFd[1], x, 1) failes: " << e << " - " << strerror(e)
              << std::endl;
  }
}

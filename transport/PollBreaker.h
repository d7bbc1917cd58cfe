#pragma once
// Wakes a poller waiting without a time-out: one byte on a non-blocking pipe.
class CPollBreaker {
 public:
  // Throws std::runtime_error when the pipe cannot be made.
  CPollBreaker();
  virtual ~CPollBreaker();
  CPollBreaker(const CPollBreaker&) = delete;
  CPollBreaker& operator=(const CPollBreaker&) = delete;

  void Break();
  int GetReadDescriptor() const { return m_ReadFd; }

 private:
  int m_ReadFd = -1;
  int m_WriteFd = -1;
};

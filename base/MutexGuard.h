#pragma once
// A pthread mutex owned for the guard's lifetime, and a scoped lock over it.
#include <pthread.h>

#include "base/ThreadAnnotations.h"

class CAPABILITY("mutex") CMutexGuard {
 public:
  // Throws base::CErrnoException "pthread_mutex_init failed".
  CMutexGuard();
  ~CMutexGuard();
  CMutexGuard(const CMutexGuard&) = delete;
  CMutexGuard& operator=(const CMutexGuard&) = delete;

  // Throws base::CErrnoException "pthread_mutex_lock failed".
  void Lock() ACQUIRE();
  void Unlock() RELEASE();

 private:
  pthread_mutex_t m_Mutex;
};

class SCOPED_CAPABILITY CMutexLock {
 public:
  explicit CMutexLock(CMutexGuard& guard) ACQUIRE(guard) : m_Guard(guard) { m_Guard.Lock(); }
  ~CMutexLock() RELEASE() { m_Guard.Unlock(); }
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;

 private:
  CMutexGuard& m_Guard;
};

#pragma once
// The driver's read-write lock and its scope guards. Taking a lock that fails
// throws base::CErrnoException; a failed unlock ends the process.
#include <pthread.h>

#include "base/ThreadAnnotations.h"

namespace utils {

class CAPABILITY("rwlock") CShareableLock {
 public:
  // Throws "pthread_rwlock_init failed".
  CShareableLock();
  ~CShareableLock();
  CShareableLock(const CShareableLock&) = delete;
  CShareableLock& operator=(const CShareableLock&) = delete;

  void Lock() ACQUIRE();
  void LockShared() ACQUIRE_SHARED();
  void Unlock() RELEASE_GENERIC();

 private:
  pthread_rwlock_t m_Lock;
};

class SCOPED_CAPABILITY CAutoLock {
 public:
  explicit CAutoLock(CShareableLock& lock) ACQUIRE(lock) : m_Lock(lock) { m_Lock.Lock(); }
  ~CAutoLock() RELEASE() { m_Lock.Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CShareableLock& m_Lock;
};

class SCOPED_CAPABILITY CAutoLockShared {
 public:
  explicit CAutoLockShared(CShareableLock& lock) ACQUIRE_SHARED(lock) : m_Lock(lock) { m_Lock.LockShared(); }
  ~CAutoLockShared() RELEASE() { m_Lock.Unlock(); }
  CAutoLockShared(const CAutoLockShared&) = delete;
  CAutoLockShared& operator=(const CAutoLockShared&) = delete;

 private:
  CShareableLock& m_Lock;
};

}  // namespace utils

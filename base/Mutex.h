#pragma once
// The standard mutexes, seen by clang's thread-safety analysis: libstdc++'s own
// carry no capability attributes, so a member GUARDED_BY one of them and every
// scope that locks it use these instead.
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "base/ThreadAnnotations.h"

namespace base {

template <class Native>
class CAPABILITY("mutex") CBasicMutex {
 public:
  CBasicMutex() = default;
  CBasicMutex(const CBasicMutex&) = delete;
  CBasicMutex& operator=(const CBasicMutex&) = delete;

  void Lock() ACQUIRE() { m_Native.lock(); }
  void Unlock() RELEASE() { m_Native.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return m_Native.try_lock(); }
  // What a condition variable waits on; CUniqueLock is the annotated way there.
  Native& NativeHandle() { return m_Native; }

 private:
  Native m_Native;
};

using CMutex = CBasicMutex<std::mutex>;
using CRecursiveMutex = CBasicMutex<std::recursive_mutex>;

class CAPABILITY("mutex") CSharedMutex {
 public:
  CSharedMutex() = default;
  CSharedMutex(const CSharedMutex&) = delete;
  CSharedMutex& operator=(const CSharedMutex&) = delete;

  void Lock() ACQUIRE() { m_Native.lock(); }
  void Unlock() RELEASE() { m_Native.unlock(); }
  void LockShared() ACQUIRE_SHARED() { m_Native.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { m_Native.unlock_shared(); }

 private:
  std::shared_mutex m_Native;
};

// Holds any of the mutexes above, exclusively, for its scope.
template <class Mutex>
class SCOPED_CAPABILITY CLockGuard {
 public:
  explicit CLockGuard(Mutex& mutex) ACQUIRE(mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
  ~CLockGuard() RELEASE() { m_Mutex.Unlock(); }
  CLockGuard(const CLockGuard&) = delete;
  CLockGuard& operator=(const CLockGuard&) = delete;

 private:
  Mutex& m_Mutex;
};

// Holds a CSharedMutex shared for its scope.
class SCOPED_CAPABILITY CSharedLockGuard {
 public:
  explicit CSharedLockGuard(CSharedMutex& mutex) ACQUIRE_SHARED(mutex) : m_Mutex(mutex) { m_Mutex.LockShared(); }
  ~CSharedLockGuard() RELEASE() { m_Mutex.UnlockShared(); }
  CSharedLockGuard(const CSharedLockGuard&) = delete;
  CSharedLockGuard& operator=(const CSharedLockGuard&) = delete;

 private:
  CSharedMutex& m_Mutex;
};

// Holds a CMutex for its scope, may let it go and take it again, and waits on
// condition variables with it. While a wait blocks the mutex is free, as with
// std::unique_lock; the analysis sees it held throughout, which is what the
// caller's code before and after the wait relies on.
class SCOPED_CAPABILITY CUniqueLock {
 public:
  explicit CUniqueLock(CMutex& mutex) ACQUIRE(mutex) : m_Lock(mutex.NativeHandle()) {}
  ~CUniqueLock() RELEASE() {}
  CUniqueLock(const CUniqueLock&) = delete;
  CUniqueLock& operator=(const CUniqueLock&) = delete;

  void Lock() ACQUIRE() { m_Lock.lock(); }
  void Unlock() RELEASE() { m_Lock.unlock(); }

  void Wait(std::condition_variable& cv) { cv.wait(m_Lock); }
  template <class Predicate>
  void Wait(std::condition_variable& cv, Predicate ready) {
    cv.wait(m_Lock, ready);
  }
  template <class Rep, class Period>
  std::cv_status WaitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& timeout) {
    return cv.wait_for(m_Lock, timeout);
  }
  template <class Rep, class Period, class Predicate>
  bool WaitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& timeout, Predicate ready) {
    return cv.wait_for(m_Lock, timeout, ready);
  }
  template <class Clock, class Duration, class Predicate>
  bool WaitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& deadline,
                 Predicate ready) {
    return cv.wait_until(m_Lock, deadline, ready);
  }

 private:
  std::unique_lock<std::mutex> m_Lock;
};

}  // namespace base

/*
 * When the link wraps pthread_mutex_lock, the program's own calls land in the wrapper, which
 * returns one error armed for the calling thread and otherwise forwards to the real lock.
 */
#include "tests/common/LockFailure.h"

#include <pthread.h>

namespace {

// Zero means nothing is armed; because it is per thread, other threads lock normally.
thread_local int t_NextLockError = 0;

}  // namespace

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* mutex);

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (t_NextLockError != 0) {
    const int error = t_NextLockError;
    // This is cleared before returning, so only one lock fails.
    t_NextLockError = 0;
    return error;
  }
  return __real_pthread_mutex_lock(mutex);
}

namespace test_common {

void FailNextMutexLock(int error) { t_NextLockError = error; }

bool MutexLockFailurePending() { return t_NextLockError != 0; }

}  // namespace test_common

/*
 * Wraps a default pthread mutex. Failures to initialise or lock it throw base::CErrnoException,
 * while failures to unlock or destroy it are only asserted.
 */
#include "base/MutexGuard.h"

#include <cassert>

#include "base/Exceptions.h"

namespace {

// Asserts instead of throwing because CMutexLock calls this from its destructor, and a throw there
// would end the program.
void MutexUnlock(pthread_mutex_t& mutex) {
  const int err = pthread_mutex_unlock(&mutex);
  assert(err == 0);
  (void)err;
}

}  // namespace

CMutexGuard::CMutexGuard() {
  const int err = pthread_mutex_init(&m_Mutex, nullptr);
  if (err != 0) throw base::CErrnoException("pthread_mutex_init failed", err);
}

CMutexGuard::~CMutexGuard() {
  const int err = pthread_mutex_destroy(&m_Mutex);
  assert(err == 0);
  (void)err;
}

void CMutexGuard::Lock() {
  const int err = pthread_mutex_lock(&m_Mutex);
  if (err != 0) throw base::CErrnoException("pthread_mutex_lock failed", err);
}

void CMutexGuard::Unlock() { MutexUnlock(m_Mutex); }

/*
 * Wraps a pthread read-write lock: Lock takes it exclusively, LockShared takes it for reading, and
 * Unlock releases either. Init or acquire failures throw CErrnoException carrying pthread's code.
 * Unlock and destroy failures abort, since they run from destructors.
 */
#include "ZunoAudio/ShareableLock.h"

#include <cstdlib>

#include "base/Exceptions.h"

namespace utils {

CShareableLock::CShareableLock() {
  if (int rc = pthread_rwlock_init(&m_Lock, nullptr)) throw base::CErrnoException("pthread_rwlock_init failed", rc);
}

CShareableLock::~CShareableLock() {
  if (pthread_rwlock_destroy(&m_Lock) != 0) std::abort();
}

void CShareableLock::Lock() {
  if (int rc = pthread_rwlock_wrlock(&m_Lock)) throw base::CErrnoException("pthread_rwlock_wrlock failed", rc);
}

void CShareableLock::LockShared() {
  if (int rc = pthread_rwlock_rdlock(&m_Lock)) throw base::CErrnoException("pthread_rwlock_rdlock failed", rc);
}

void CShareableLock::Unlock() {
  if (pthread_rwlock_unlock(&m_Lock) != 0) std::abort();
}

}  // namespace utils

#pragma once
// Makes a pthread mutex lock fail as a broken lock would, to see what its
// callers do then. Works in programs that link tests_lock_failure, which wraps
// pthread_mutex_lock for the code linked into the program itself (shared
// libraries keep the real call).
namespace test_common {

// The calling thread's next pthread_mutex_lock returns `error` and locks nothing.
void FailNextMutexLock(int error);

// Whether the failure armed on this thread has not happened yet.
bool MutexLockFailurePending();

}  // namespace test_common

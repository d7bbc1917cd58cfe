// Read-write locks that fail, by interposing the pthread calls in this program:
// a pair that cannot be built is refused, and no exception reaches the host.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "DriverFixture.h"

namespace {
// Read by the interposed functions below. While a flag is set, each call fails at once and never
// reaches the real lock.
std::atomic<bool> g_FailInit{false};
std::atomic<bool> g_FailWriteLock{false};
}  // namespace

// Defining the symbol in the test program puts it ahead of the C library in lookup, so the
// driver's calls land here. RTLD_NEXT finds the next definition, and the static local resolves it
// only once.
extern "C" int pthread_rwlock_init(pthread_rwlock_t* lock, const pthread_rwlockattr_t* attr) {
  if (g_FailInit) return EAGAIN;
  static auto real = reinterpret_cast<int (*)(pthread_rwlock_t*, const pthread_rwlockattr_t*)>(
      dlsym(RTLD_NEXT, "pthread_rwlock_init"));
  return real(lock, attr);
}

extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
  if (g_FailWriteLock) return EDEADLK;
  static auto real = reinterpret_cast<int (*)(pthread_rwlock_t*)>(dlsym(RTLD_NEXT, "pthread_rwlock_wrlock"));
  return real(lock);
}

namespace zuno_audio_test {
namespace {

class LockFailure : public CDriverTest {};

TEST_F(LockFailure, PairThatCannotBeBuiltIsRefused) {
  g_FailInit = true;
  const OSStatus status = CreatePair("Cam", "U1");
  // Cleared right after the one call, before any check, so no later lock creation fails.
  g_FailInit = false;
  EXPECT_EQ(status, FourCC("nope"));
  // err_code=11 is paired with strerror(EAGAIN), the code the interposer returns.
  EXPECT_EQ(CLogCapture::Count("🔴 Can't create device U1: pthread_rwlock_init failed (err_code=11: " +
                               std::string(strerror(EAGAIN)) + ")"),
            1);
  EXPECT_TRUE(DeviceList().empty());
  // The same name and uuid succeed once locks work, so the refused attempt left nothing
  // registered.
  EXPECT_EQ(CreatePair("Cam", "U1"), 0);
}

TEST_F(LockFailure, ExceptionsStopAtTheEntry) {
  ASSERT_EQ(CreatePair("Cam", "U1"), 0);
  const AudioServerPlugInClientInfo client{1, 1, 1, nullptr};
  g_FailWriteLock = true;
  // Both entry points need the write lock. The refused lock comes back as the 'what' status from
  // each of them instead of escaping as an exception.
  const OSStatus add = Table().AddDeviceClient(m_Driver, 2, &client);
  const OSStatus start = Table().StartIO(m_Driver, 2, 1);
  g_FailWriteLock = false;
  EXPECT_EQ(add, FourCC("what"));
  EXPECT_EQ(start, FourCC("what"));
  EXPECT_EQ(Table().AddDeviceClient(m_Driver, 2, &client), 0);
}

}  // namespace
}  // namespace zuno_audio_test

// The extension's process watchdog on its own.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/platform/cmioext/CmioextTestUtil.h"
#include "tests/common/ProcessUse.h"
#include "tests/common/Sleeper.h"
#include "tests/common/WaitFor.h"
#include "webcam/ZunoVirtualWebcam/PidWatchdog.h"

using namespace std::chrono_literals;
using test_common::Sleep;
using test_common::WaitFor;

using zuno_webcam::PidWatchdog;
using zuno_webcam::WaitableThread;

namespace {

// A child that waits until it is killed.
class CChild {
 public:
  // SpawnSleeper starts the child; this object owns its pid until Kill reaps it.
  CChild() : m_Pid(test_common::SpawnSleeper()) {}
  ~CChild() { Kill(); }
  pid_t Pid() const { return m_Pid; }
  // Kills and reaps the child at most once. After m_Pid becomes -1, later calls, the destructor's
  // included, do nothing; waitpid collects the dead child's status.
  void Kill() {
    if (m_Pid <= 0) return;
    ::kill(m_Pid, SIGKILL);
    ::waitpid(m_Pid, nullptr, 0);
    m_Pid = -1;
  }

 private:
  pid_t m_Pid;
};

class ExtensionWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The exit callback records the thread it ran on and the pass count at that moment, then
    // counts the exit; the error callback only counts.
    m_Watchdog = PidWatchdog::init(
        [this](intptr_t) {
          m_ExitThread = std::this_thread::get_id();
          m_PassesAtExit = m_Watchdog->Passes();
          ++m_Exits;
        },
        [this]() { ++m_Errors; });
    ASSERT_TRUE(m_Watchdog);
  }
  // Both callbacks capture this, so the watchdog's thread has to be stopped before the fixture's
  // fields go away.
  void TearDown() override { m_Watchdog->Stop(); }

  cmioext_test::CLogCapture m_Log;
  std::shared_ptr<PidWatchdog> m_Watchdog;
  std::atomic<int> m_Exits{0};
  std::atomic<int> m_Errors{0};
  std::atomic<uint64_t> m_PassesAtExit{0};
  std::thread::id m_ExitThread;
};

}  // namespace

// Test: the exit is reported on a thread other than the test's, and after that report a different
// pid is accepted.
TEST_F(ExtensionWatchdogTest, ExitIsReportedOnceOnItsThreadAndANewPidIsThenAccepted) {
  CChild first;
  ASSERT_TRUE(m_Watchdog->watch(first.Pid()));
  first.Kill();
  // WaitFor polls the condition, sleeping 2 ms between tries.
  ASSERT_TRUE(WaitFor([&]() { return m_Exits == 1; }, Sleep(2ms)));
  EXPECT_NE(m_ExitThread, std::this_thread::get_id());
  CChild second;
  EXPECT_TRUE(m_Watchdog->watch(second.Pid()));
  second.Kill();
  ASSERT_TRUE(WaitFor([&]() { return m_Exits == 2; }, Sleep(2ms)));
  EXPECT_EQ(m_Errors, 0);
}

TEST_F(ExtensionWatchdogTest, ASecondPidIsRefusedAndTheFirstStillWatched) {
  CChild a, b;
  ASSERT_TRUE(m_Watchdog->watch(a.Pid()));
  // A different pid is refused while the first one still lives; killing the first still produces
  // its exit report.
  EXPECT_FALSE(m_Watchdog->watch(b.Pid()));
  a.Kill();
  EXPECT_TRUE(WaitFor([&]() { return m_Exits == 1; }, Sleep(2ms)));
}

TEST_F(ExtensionWatchdogTest, WatchingTwiceReportsTheExitOnceAndThenRests) {
  CChild a;
  ASSERT_TRUE(m_Watchdog->watch(a.Pid()));
  // Watching the same pid again is accepted, yet only one exit may be counted.
  ASSERT_TRUE(m_Watchdog->watch(a.Pid()));
  a.Kill();
  ASSERT_TRUE(WaitFor([&]() { return m_Exits == 1; }, Sleep(2ms)));
  // One more pass takes it to rest; resting, no pass a second, as the thread
  // sleeps until the next watch.
  const uint64_t passes = m_PassesAtExit + 1;
  ASSERT_TRUE(WaitFor([&]() { return m_Watchdog->Passes() >= passes; }, Sleep(2ms)));
  // A 2.5 s wait with no new pass shows the resting thread is not waking on a timer.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(m_Watchdog->Passes(), passes);
  EXPECT_EQ(m_Exits, 1);
}

TEST_F(ExtensionWatchdogTest, AMissingPidIsRefusedAndALivingOneThenAccepted) {
  CChild gone;
  const pid_t pid = gone.Pid();
  gone.Kill();
  // A pid that was already reaped is refused, and the log carries errno ESRCH from registering the
  // filter.
  EXPECT_FALSE(m_Watchdog->watch(pid));
  EXPECT_TRUE(m_Log.Has("register filter: " + std::to_string(ESRCH)));
  CChild alive;
  EXPECT_TRUE(m_Watchdog->watch(alive.Pid()));
}

// A signal that interrupts the wait is no failure: the watch goes on and its
// exit is reported.
TEST_F(ExtensionWatchdogTest, AnInterruptedWaitIsRetried) {
  // The handler is installed without SA_RESTART, so a signal makes a blocking wait in the
  // watchdog's thread return early, interrupted.
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigaction(SIGUSR1, &action, nullptr);  // no SA_RESTART
  CChild child;
  ASSERT_TRUE(m_Watchdog->watch(child.Pid()));
  // At least one pass means the watchdog thread is already waiting before the signals start.
  ASSERT_TRUE(WaitFor([&]() { return m_Watchdog->Passes() > 0; }, Sleep(2ms)));
  // The watchdog's thread has no name: every thread but this one is signalled.
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  // Twenty rounds 5 ms apart, about 100 ms in all, make it likely that a signal lands while the
  // thread is blocked.
  for (int i = 0; i < 20; ++i) {
    for (pid_t tid : test_common::Threads())
      if (tid != self) syscall(SYS_tgkill, getpid(), tid, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  child.Kill();
  ASSERT_TRUE(WaitFor([&]() { return m_Exits == 1; }, Sleep(2ms)));
  EXPECT_EQ(m_Errors, 0);
  // Signal handling is process-wide, so the empty handler would stay in force for later tests
  // unless the default is restored.
  signal(SIGUSR1, SIG_DFL);
}

// Join on a thread that was never started must return instead of blocking.
TEST(ExtensionWaitableThread, JoinWithoutStartReturnsAtOnce) {
  WaitableThread thread([]() {});
  thread.join();
}

TEST(ExtensionWatchdogStop, EndsTheThreadWhileItRests) {
  cmioext_test::CLogCapture log;
  std::atomic<int> exits{0};
  auto watchdog = PidWatchdog::init([&](intptr_t) { ++exits; }, []() {});
  CChild child;
  ASSERT_TRUE(watchdog->watch(child.Pid()));
  child.Kill();
  ASSERT_TRUE(WaitFor([&]() { return exits == 1; }, Sleep(2ms)));
  watchdog->Stop();
  // A use count of 1 shows the stopped thread no longer holds a reference to the watchdog.
  EXPECT_EQ(watchdog.use_count(), 1);
}

// The owner may let go of the watchdog from its own exit callback.
TEST(ExtensionWatchdogStop, StoppedAndReleasedFromItsOwnCallback) {
  cmioext_test::CLogCapture log;
  // The holder is shared so the callback, running on the watchdog's thread, can stop and reset the
  // very pointer the test set.
  auto holder = std::make_shared<std::shared_ptr<PidWatchdog>>();
  std::atomic<bool> released{false};
  *holder = PidWatchdog::init(
      [holder, &released](intptr_t) {
        (*holder)->Stop();
        holder->reset();
        released = true;
      },
      []() {});
  std::weak_ptr<PidWatchdog> weak = *holder;
  CChild child;
  ASSERT_TRUE((*holder)->watch(child.Pid()));
  child.Kill();
  ASSERT_TRUE(WaitFor([&]() { return released.load(); }, Sleep(2ms)));
  // weak expires only once nothing keeps the watchdog alive, its own thread included.
  EXPECT_TRUE(WaitFor([&]() { return weak.expired(); }, Sleep(2ms)));
}

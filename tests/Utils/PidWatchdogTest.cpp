/*
 * Tests a PidWatchdog that watches one process id at a time and reports its exit through a
 * callback. Each fixture test runs twice: once with the default pidfd watch and once with polling
 * forced through KQueueForcePolledProcessWatch. The fixture's SEvents counter is updated by both
 * callbacks under its mutex, and its condition variable is notified, so a test can block until a
 * given number of exits has arrived. Children come from SpawnSleeper and are ended with SIGKILL,
 * then either reaped or left as zombies.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Utils/PidWatchdog.h"
#include "platform/kqueue/KQueueTesting.h"
#include "tests/common/ProcessUse.h"
#include "tests/common/Sleeper.h"
#include "tests/common/WaitFor.h"

using test_common::Sleep;
using test_common::SpawnSleeper;
using test_common::ThreadsNamed;
using test_common::WaitFor;

namespace {

using namespace std::chrono_literals;

// With reap false the killed child stays a zombie until someone waits for it, which the refusal
// test relies on.
void Kill(pid_t pid, bool reap = true) {
  kill(pid, SIGKILL);
  if (reap) waitpid(pid, nullptr, 0);
}

// Counts the callbacks and lets a test wait for them.
struct SEvents {
  std::mutex mutex;
  std::condition_variable changed;
  int exits = 0;
  int errors = 0;

  // Blocks at most 5 seconds and returns false on timeout, so ASSERT_TRUE fails instead of
  // hanging. The predicate also covers exits counted before the wait began and spurious wakeups.
  bool WaitExits(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return exits >= n; });
  }
  int Exits() {
    std::lock_guard<std::mutex> lock(mutex);
    return exits;
  }
};

class PidWatchdogTest : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter chooses the watch method, with true forcing polling. TearDown turns polling off
  // again so later tests get the default.
  void SetUp() override { KQueueForcePolledProcessWatch(GetParam()); }
  void TearDown() override { KQueueForcePolledProcessWatch(false); }

  SEvents events;
  // The exit callback ignores its int argument; only exits notify, since no test waits for errors.
  PidWatchdog dog{[this](int) {
                    std::lock_guard<std::mutex> lock(events.mutex);
                    ++events.exits;
                    events.changed.notify_all();
                  },
                  [this] {
                    std::lock_guard<std::mutex> lock(events.mutex);
                    ++events.errors;
                  }};
};

TEST_P(PidWatchdogTest, ExitIsReportedAndTheWatchRearms) {
  const pid_t a = SpawnSleeper();
  ASSERT_TRUE(dog.watch(a));
  Kill(a);
  ASSERT_TRUE(events.WaitExits(1));
  // The watched pid is cleared after the exit callback has run, so this polls every 10 ms for up
  // to 5 s before checking it is 0 and re-arming with a new child.
  WaitFor([&] { return dog.WatchedPid() == 0; }, Sleep(10ms), 5s);
  EXPECT_EQ(dog.WatchedPid(), 0);
  const pid_t b = SpawnSleeper();
  EXPECT_TRUE(dog.watch(b));
  Kill(b);
  EXPECT_TRUE(events.WaitExits(2));
  EXPECT_EQ(events.errors, 0);
}

TEST_P(PidWatchdogTest, EndedProcessesAreRefused) {
  const pid_t reaped = SpawnSleeper();
  Kill(reaped);
  EXPECT_FALSE(dog.watch(reaped));
  const pid_t zombie = SpawnSleeper();
  // The child is killed but left unreaped.
  Kill(zombie, false);
  // Wait until it is a zombie (kill still succeeds on it).
  siginfo_t info{};
  // WNOWAIT waits for the exit without reaping it, so the pid is a zombie, not free, when watch is
  // tried.
  waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT);
  EXPECT_FALSE(dog.watch(zombie));
  // Non-positive ids are refused too, and after all the refusals no pid is watched.
  EXPECT_FALSE(dog.watch(0));
  EXPECT_FALSE(dog.watch(-1));
  EXPECT_EQ(dog.WatchedPid(), 0);
  // The zombie is reaped only now; no refused pid was ever watched, so no exit is counted.
  waitpid(zombie, nullptr, 0);
  EXPECT_EQ(events.Exits(), 0);
}

TEST_P(PidWatchdogTest, SecondLivePidIsRefusedTheFirstReArmed) {
  const pid_t a = SpawnSleeper();
  const pid_t b = SpawnSleeper();
  ASSERT_TRUE(dog.watch(a));
  // While a lives another pid is refused, but watching a again succeeds and keeps a as the watched
  // pid.
  EXPECT_FALSE(dog.watch(b));
  EXPECT_TRUE(dog.watch(a));
  EXPECT_EQ(dog.WatchedPid(), a);
  Kill(b);
  Kill(a);
  // Only a's exit is reported, because b was never watched.
  EXPECT_TRUE(events.WaitExits(1));
}

// A relaunched process connects before the old one's exit has been handled: the
// exit is handled first, once, and the new process is watched.
TEST_P(PidWatchdogTest, NewPidAfterAnUnhandledExitTakesOver) {
  const pid_t a = SpawnSleeper();
  ASSERT_TRUE(dog.watch(a));
  Kill(a);
  const pid_t b = SpawnSleeper();
  // a's pending exit is handled inside watch(b) before the switch, so the count is already 1 when
  // watch returns.
  EXPECT_TRUE(dog.watch(b));
  EXPECT_EQ(events.Exits(), 1);
  EXPECT_EQ(dog.WatchedPid(), b);
  // After 1.5 s, a late event for a, if the watch method produced one, would have shown up as a
  // second exit.
  std::this_thread::sleep_for(1500ms);  // the old event, if any, had its chance
  EXPECT_EQ(events.Exits(), 1);
  EXPECT_EQ(dog.WatchedPid(), b);
  Kill(b);
  EXPECT_TRUE(events.WaitExits(2));
}

// Instantiates each TEST_P twice, named "Pidfd" for false and "Polled" for true.
INSTANTIATE_TEST_SUITE_P(PidfdAndPolling, PidWatchdogTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Polled" : "Pidfd"; });

// A signal that interrupts the wait is no failure: the watch goes on.
TEST(PidWatchdog, InterruptedWaitIsRetried) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  // Without SA_RESTART the signal makes a blocking call in the watcher thread fail with EINTR. The
  // empty handler keeps SIGUSR1's default action from ending the process.
  sigaction(SIGUSR1, &action, nullptr);  // no SA_RESTART
  SEvents events;
  PidWatchdog dog([&](int) {
    std::lock_guard<std::mutex> lock(events.mutex);
    ++events.exits;
    events.changed.notify_all();
  }, [&] {
    std::lock_guard<std::mutex> lock(events.mutex);
    ++events.errors;
  });
  const pid_t child = SpawnSleeper();
  ASSERT_TRUE(dog.watch(child));
  std::vector<pid_t> watchers;
  // The thread names itself when it runs.
  WaitFor([&] { return !(watchers = ThreadsNamed("PidWatchdog")).empty(); }, Sleep(1ms), 5s);
  ASSERT_EQ(watchers.size(), 1u);
  for (int i = 0; i < 20; ++i) {
    // tgkill signals that one thread; 20 signals 5 ms apart interrupt its wait again and again.
    syscall(SYS_tgkill, getpid(), watchers[0], SIGUSR1);
    std::this_thread::sleep_for(5ms);
  }
  // The watch survived every interruption: the child is still watched, its later exit is reported
  // and no error was counted.
  EXPECT_EQ(dog.WatchedPid(), child);
  Kill(child);
  EXPECT_TRUE(events.WaitExits(1));
  std::lock_guard<std::mutex> lock(events.mutex);
  EXPECT_EQ(events.errors, 0);
}

TEST(PidWatchdog, DestroyingAnIdleWatchdogCallsNothing) {
  int calls = 0;
  { PidWatchdog dog([&](int) { ++calls; }, [&] { ++calls; }); }
  EXPECT_EQ(calls, 0);
}

}  // namespace

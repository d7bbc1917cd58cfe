// The kernel event queue as its callers rely on it: read readiness (socket errors
// included), timers, process exit (also of a zombie, and by polling without pidfd),
// deletion and change errors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "platform/kqueue/KQueue.h"
#include "platform/kqueue/KQueueTesting.h"

namespace {

// Functional deadline for waits that must end; never a measure of speed.
const timespec kDeadline{10, 0};
// With a zero timeout, Wait returns at once with whatever is already pending.
const timespec kNow{0, 0};

// Each test gets a fresh queue. TearDown also switches forced polling off, so a parameterized test
// cannot leave it on for later tests.
class KQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kq = kqueue();
    ASSERT_GE(kq, 0);
  }
  void TearDown() override {
    KQueueForcePolledProcessWatch(false);
    close(kq);
  }
  // Applies one change with no room for results, so a failing change comes back as -1 with errno
  // rather than as an error event.
  int Change(uintptr_t ident, int16_t filter, uint16_t flags, uint32_t fflags = 0, intptr_t data = 0) {
    struct kevent ch;
    EV_SET(&ch, ident, filter, flags, fflags, data, nullptr);
    return kevent(kq, &ch, 1, nullptr, 0, nullptr);
  }
  // Collects at most one event; by default it waits up to kDeadline.
  int Wait(struct kevent& ev, const timespec& timeout = kDeadline) { return kevent(kq, nullptr, 0, &ev, 1, &timeout); }

  int kq = -1;
};

TEST_F(KQueueTest, ReadReadinessCarriesIdentUserDataAndBytesReady) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int marker = 0;
  struct kevent ch;
  // udata is set to a local address so the test can check that it comes back unchanged.
  EV_SET(&ch, p[0], EVFILT_READ, EV_ADD | EV_ENABLE, 0, 0, &marker);
  ASSERT_EQ(kevent(kq, &ch, 1, nullptr, 0, nullptr), 0);
  struct kevent ev{};
  // Nothing has been written yet, so a zero-timeout wait finds nothing.
  EXPECT_EQ(Wait(ev, kNow), 0);
  ASSERT_EQ(write(p[1], "abc", 3), 3);
  ASSERT_EQ(Wait(ev), 1);
  EXPECT_EQ(ev.ident, static_cast<uintptr_t>(p[0]));
  EXPECT_EQ(ev.filter, EVFILT_READ);
  EXPECT_EQ(ev.udata, &marker);
  // For a pipe, data is the number of bytes ready: the 3 just written.
  EXPECT_EQ(ev.data, 3);
  // Level-triggered: still readable until drained.
  EXPECT_EQ(Wait(ev, kNow), 1);
  char buf[3];
  ASSERT_EQ(read(p[0], buf, 3), 3);
  EXPECT_EQ(Wait(ev, kNow), 0);
  close(p[0]);
  close(p[1]);
}

TEST_F(KQueueTest, DeletedDescriptorIsNoLongerReported) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(Change(p[0], EVFILT_READ, EV_ADD | EV_ENABLE), 0);
  ASSERT_EQ(Change(p[0], EVFILT_READ, EV_DELETE), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  struct kevent ev{};
  EXPECT_EQ(Wait(ev, kNow), 0);
  // A second delete fails: as an error event when there is room, else with errno.
  EXPECT_EQ(Change(p[0], EVFILT_READ, EV_DELETE), -1);
  EXPECT_EQ(errno, ENOENT);
  struct kevent ch;
  EV_SET(&ch, p[0], EVFILT_READ, EV_DELETE, 0, 0, nullptr);
  // With room for one event, the failed delete is reported as an EV_ERROR event carrying the errno
  // in data, and kevent returns 1 instead of -1.
  ASSERT_EQ(kevent(kq, &ch, 1, &ev, 1, &kNow), 1);
  EXPECT_TRUE(ev.flags & EV_ERROR);
  EXPECT_EQ(ev.data, ENOENT);
  EXPECT_EQ(ev.ident, static_cast<uintptr_t>(p[0]));
  close(p[0]);
  close(p[1]);
}

TEST_F(KQueueTest, AddingAClosedDescriptorFails) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  close(p[1]);
  // p[0] is a number no longer open, so the add fails with EBADF.
  EXPECT_EQ(Change(p[0], EVFILT_READ, EV_ADD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(KQueueTest, OneShotReadIsReportedOnce) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(Change(p[0], EVFILT_READ, EV_ADD | EV_ONESHOT), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  struct kevent ev{};
  ASSERT_EQ(Wait(ev), 1);
  // Once it has fired, the one-shot registration is removed, so it neither reports again nor can
  // be deleted.
  EXPECT_EQ(Wait(ev, kNow), 0);
  EXPECT_EQ(Change(p[0], EVFILT_READ, EV_DELETE), -1);
  close(p[0]);
  close(p[1]);
}

// An ICMP refusal leaves an error pending on a connected UDP socket; the reader
// must wake to collect it with recv.
TEST_F(KQueueTest, SocketErrorCountsAsReadable) {
  // Binding to port 0 on loopback makes the kernel pick a free port. getsockname reads that port
  // back into a, and closing the socket leaves the port unused.
  int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
  close(probe);  // nobody listens on that port now

  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(Change(s, EVFILT_READ, EV_ADD | EV_ENABLE), 0);
  // The datagram to the closed port draws an ICMP port-unreachable, which the kernel keeps as a
  // pending error on the connected socket.
  ASSERT_EQ(send(s, "x", 1, 0), 1);
  struct kevent ev{};
  ASSERT_EQ(Wait(ev), 1);
  char buf[4];
  // MSG_DONTWAIT keeps the test from hanging if the wake came without the error.
  EXPECT_EQ(recv(s, buf, sizeof buf, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(s);
}

TEST_F(KQueueTest, PeriodicTimerCountsExpirations) {
  // Ident 7 is arbitrary. data 5 is the period in milliseconds, kqueue's default timer unit.
  ASSERT_EQ(Change(7, EVFILT_TIMER, EV_ADD | EV_ENABLE, 0, 5), 0);
  struct kevent ev{};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Wait(ev), 1);
    EXPECT_EQ(ev.ident, 7u);
    EXPECT_EQ(ev.filter, EVFILT_TIMER);
    // data counts expirations since the last report, so a slow wait can see more than 1.
    EXPECT_GE(ev.data, 1);
  }
  ASSERT_EQ(Change(7, EVFILT_TIMER, EV_DELETE), 0);
  // 30 ms is six periods, and none may be reported after the delete.
  EXPECT_EQ(Wait(ev, timespec{0, 30000000}), 0);
}

TEST_F(KQueueTest, OneShotTimerFiresOnceAndIsGone) {
  ASSERT_EQ(Change(1, EVFILT_TIMER, EV_ADD | EV_ONESHOT, 0, 1), 0);
  struct kevent ev{};
  ASSERT_EQ(Wait(ev), 1);
  EXPECT_EQ(ev.data, 1);
  // A 20 ms wait, many times the 1 ms timer, finds nothing more.
  EXPECT_EQ(Wait(ev, timespec{0, 20000000}), 0);
  EXPECT_EQ(Change(1, EVFILT_TIMER, EV_DELETE), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(KQueueTest, WaitInterruptedBySignalFailsWithEintr) {
  struct sigaction sa{};
  // SIGUSR1's default action ends the process, so an empty handler is installed. Without
  // SA_RESTART, the wait fails instead of resuming.
  sa.sa_handler = [](int) {};
  struct sigaction old{};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  pthread_t waiter = pthread_self();
  std::atomic<bool> done{false};
  // Signals are sent again and again because one that arrives before kevent starts waiting is
  // handled and lost. The loop stops only after the wait has returned.
  std::thread poker([&] {
    while (!done) {
      pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  struct kevent ev{};
  int r = Wait(ev);
  // errno is saved at once, before join and sigaction can change it.
  int err = errno;
  done = true;
  poker.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(err, EINTR);
}

TEST_F(KQueueTest, PlainCloseEndsTheQueueAndANewOneStartsEmpty) {
  ASSERT_EQ(Change(3, EVFILT_TIMER, EV_ADD, 0, 1), 0);
  int old = kq;
  close(kq);
  struct kevent ev{};
  EXPECT_EQ(Wait(ev, kNow), -1);
  EXPECT_EQ(errno, EBADF);
  kq = kqueue();
  ASSERT_GE(kq, 0);
  // A delete on the new queue tests anything only when it reuses the old number; otherwise the old
  // registration could not be reached through it.
  if (kq == old) {
    EXPECT_EQ(Change(3, EVFILT_TIMER, EV_DELETE), -1);  // the old timer went with it
  }
  // 20 ms is far past the old 1 ms timer, so an empty wait shows the timer did not carry over.
  EXPECT_EQ(Wait(ev, timespec{0, 20000000}), 0);
}

// The child blocks in pause until a signal arrives; the tests end it with SIGKILL and reap it
// themselves.
pid_t StartSleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    pause();
    _exit(0);
  }
  return pid;
}

// Process watch with pidfd, and by polling as without it.
class KQueueProcTest : public KQueueTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    KQueueTest::SetUp();
    // A parameter of true forces the polled watch instead of pidfd; TearDown turns it off again.
    KQueueForcePolledProcessWatch(GetParam());
  }
};

TEST_P(KQueueProcTest, KilledChildIsReportedAsExit) {
  pid_t pid = StartSleeper();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(Change(pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT), 0);
  struct kevent ev{};
  // The sleeper is still alive, so nothing is pending yet.
  EXPECT_EQ(Wait(ev, kNow), 0);
  kill(pid, SIGKILL);
  ASSERT_EQ(Wait(ev), 1);
  EXPECT_EQ(ev.ident, static_cast<uintptr_t>(pid));
  EXPECT_EQ(ev.filter, EVFILT_PROC);
  EXPECT_EQ(ev.fflags, NOTE_EXIT);
  // The exit is reported once; the registration is gone.
  EXPECT_EQ(Change(pid, EVFILT_PROC, EV_DELETE), -1);
  EXPECT_EQ(errno, ENOENT);
  // The child is reaped only after the report, so the watch sees an exit and not a vanished pid.
  waitpid(pid, nullptr, 0);
}

TEST_P(KQueueProcTest, ZombieAtRegistrationHasEnded) {
  pid_t pid = fork();
  if (pid == 0) _exit(3);
  ASSERT_GT(pid, 0);
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped. It is therefore a zombie when the
  // watch is added, and its exit must be reported at once.
  ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);  // a zombie now
  ASSERT_EQ(Change(pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT), 0);
  struct kevent ev{};
  ASSERT_EQ(Wait(ev), 1);
  EXPECT_EQ(ev.ident, static_cast<uintptr_t>(pid));
  EXPECT_EQ(ev.fflags, NOTE_EXIT);
  waitpid(pid, nullptr, 0);
}

TEST_P(KQueueProcTest, ReapedProcessIsRefused) {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  // After waitpid the pid no longer names a process, so the add fails with ESRCH.
  EXPECT_EQ(Change(pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_P(KQueueProcTest, DeletedWatchReportsNothing) {
  pid_t pid = StartSleeper();
  ASSERT_EQ(Change(pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT), 0);
  ASSERT_EQ(Change(pid, EVFILT_PROC, EV_DELETE), 0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  struct kevent ev{};
  // The 1.2 s wait gives any late report time to arrive; a deleted watch must report none.
  EXPECT_EQ(Wait(ev, timespec{1, 200000000}), 0);
}

// Each process test runs twice, named Pidfd for false and Polled for true.
INSTANTIATE_TEST_SUITE_P(Watch, KQueueProcTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Polled" : "Pidfd"; });

}  // namespace

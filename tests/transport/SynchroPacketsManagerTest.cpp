// The clock-sync transport against the simulated camera's responder on loopback:
// samples carry the camera's clock, replies are matched and filtered by round
// trip, bad replies are dropped, failures are reported and passing ones outlived.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/ProcessUse.h"
#include "tests/common/WaitFor.h"
#include "tests/peer/CmrpResponder.h"
#include "tests/peer/LoopbackSocket.h"
#include "transport/SynchroPacketsManager.h"

namespace {

using namespace std::chrono_literals;
using peer::CCmrpResponder;
using test_common::Sleep;
using test_common::ThreadsNamed;
using test_common::WaitFor;

// Functional deadline of every wait: generous, never a measure of speed.
constexpr auto kDeadline = 10s;
// A maximum round trip no pause of the machine reaches: no reply comes too late
// to be used, however long the test program stood still between request and reply.
constexpr int32_t kNoRoundTripLimit = std::numeric_limits<int32_t>::max();

struct SSample {
  uint16_t input;
  uint64_t cameraTime;
  uint64_t requestTime;
  uint64_t replyTime;
};

class CRecordingObserver : public SynchroPacketsManagerObserver {
 public:
  void onSynchroInputError(uint16_t inputId, int32_t error) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    errors.emplace_back(inputId, error);
    m_Changed.notify_all();
  }
  void onSynchroInputDisconnected(uint16_t inputId) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    disconnected.push_back(inputId);
    m_Changed.notify_all();
  }
  void onSynchroPacketReady(uint16_t inputId, uint64_t cameraTime, const uint64_t& requestTime,
                            const uint64_t& replyTime) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    samples.push_back({inputId, cameraTime, requestTime, replyTime});
    m_Changed.notify_all();
  }

  // Waits until `done` holds (checked under the lock); false at the deadline.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, kDeadline, done);
  }
  template <class F>
  auto Read(F f) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return f();
  }

  std::vector<SSample> samples;
  std::vector<std::pair<uint16_t, int32_t>> errors;
  std::vector<uint16_t> disconnected;

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
};

// A camera sync port that records the requests it gets and never answers.
class CRequestRecorder {
 public:
  explicit CRequestRecorder(const std::string& address = "127.0.0.1")
      : m_Socket(address, 0), m_Thread([this] { Run(); }) {}
  ~CRequestRecorder() {
    m_Stop = true;
    m_Thread.join();
  }
  uint16_t Port() const { return m_Socket.Port(); }
  std::vector<CCmrpResponder::SRequest> Requests() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
  }
  size_t Count() { return Requests().size(); }

 private:
  void Run() {
    uint8_t buf[64];
    while (!m_Stop) {
      if (!m_Socket.WaitReadable(10)) continue;
      peer::SPeerAddress from;
      long n = m_Socket.Receive(buf, sizeof buf, from);
      CCmrpResponder::SRequest r;
      if (n > 0 && CCmrpResponder::ParseRequest(buf, static_cast<size_t>(n), r)) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Requests.push_back(r);
      }
    }
  }
  peer::CLoopbackSocket m_Socket;
  std::mutex m_Mutex;
  std::vector<CCmrpResponder::SRequest> m_Requests;
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
};

// A camera asked beside the input under test, which shows whether that input is
// still asked without a window of time: inputs present together are asked in
// strict turn, and request ids number every request of the process, so the
// witness gets two consecutive ids only once nothing else is asked between them.
// (A request that was leaving as its input went may still arrive late; it is no
// second request.)
class CWitness : public CRequestRecorder {
 public:
  // Waits until the witness is asked in turn with another input.
  bool WaitTakingTurns() { return WaitForIdsApart(2); }
  // Waits until, after the turns, the witness is asked twice in a row.
  bool WaitAskedAlone() { return WaitForIdsApart(1); }

 private:
  // Waits for two requests in a row, past those looked at before, whose ids are `gap` apart.
  bool WaitForIdsApart(uint64_t gap) {
    return WaitFor(
        [&] {
          const auto requests = Requests();
          for (; m_Looked + 1 < requests.size(); ++m_Looked) {
            if (requests[m_Looked + 1].packetId - requests[m_Looked].packetId == gap) {
              ++m_Looked;
              return true;
            }
          }
          return false;
        },
        Sleep(5ms), kDeadline);
  }
  size_t m_Looked = 0;
};

class SynchroPacketsManagerTest : public ::testing::Test {
 protected:
  CRecordingObserver observer;
};

// Each sample's camera time is the camera clock at some moment between the
// request leaving and the reply arriving: the samples measure the camera clock.
class ClockTest : public SynchroPacketsManagerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ClockTest, SamplesCarryTheCameraClockWithinTheRoundTrip) {
  const std::string host = GetParam();
  CCmrpResponder camera(0, host);
  camera.SetClock(123456789, 250.0);  // 250 ppm fast
  {
    CSynchroPacketsManager manager(&observer);
    manager.AddInput(host, host, 0, camera.Port(), 0xC0FFEE, 0, kNoRoundTripLimit, "cam");
    // Every reply of a loopback camera is matched: none is lost to a request not
    // stored yet when its reply came. Requests leave 100 ms apart, so between two
    // exchanges the counts agree unless a reply went missing.
    ASSERT_TRUE(WaitFor(
        [&] {
          return observer.Read([&] {
            return observer.samples.size() >= 5 && observer.samples.size() == camera.RepliesSent();
          });
        },
        Sleep(5ms), kDeadline));
  }
  EXPECT_EQ(camera.LastRequest().value, 0xC0FFEEu);
  observer.Read([&] {
    for (const auto& s : observer.samples) {
      EXPECT_EQ(s.input, 0);
      EXPECT_LE(s.requestTime, s.replyTime);
      EXPECT_GE(s.cameraTime, camera.CameraTicksAt(s.requestTime));
      EXPECT_LE(s.cameraTime, camera.CameraTicksAt(s.replyTime));
    }
    EXPECT_TRUE(observer.errors.empty());
    return 0;
  });
}

INSTANTIATE_TEST_SUITE_P(Families, ClockTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.param)[0] == ':' ? "IPv6" : "IPv4"; });

TEST_F(SynchroPacketsManagerTest, OneInputIsAskedEvery100msWithConsecutiveIds) {
  CRequestRecorder camera;
  CSynchroPacketsManager manager(&observer);
  manager.AddInput("127.0.0.1", "127.0.0.1", 0, camera.Port(), 9, 0, 12, "cam");
  ASSERT_TRUE(WaitFor([&] { return camera.Count() >= 4; }, Sleep(5ms), kDeadline));
  auto requests = camera.Requests();
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].packetId, requests[i - 1].packetId + 1);
}

TEST_F(SynchroPacketsManagerTest, RequestsLeaveNoFasterThanTenASecond) {
  CCmrpResponder camera;
  CSynchroPacketsManager manager(&observer);
  manager.AddInput("127.0.0.1", "127.0.0.1", 0, camera.Port(), 9, 0, kNoRoundTripLimit, "cam");
  ASSERT_TRUE(observer.WaitFor([&] { return observer.samples.size() >= 4; }));
  observer.Read([&] {
    for (size_t i = 1; i < observer.samples.size(); ++i)
      EXPECT_GE(observer.samples[i].requestTime - observer.samples[i - 1].requestTime, 100000000u);
    return 0;
  });
}

// The process's first request carries packet id 2; run in a fresh process.
TEST(SynchroPacketsManagerIdTest, FirstRequestsOfTheProcessCarry2And3And4) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CRecordingObserver observer;
        CRequestRecorder camera;
        CSynchroPacketsManager manager(&observer);
        manager.AddInput("127.0.0.1", "127.0.0.1", 0, camera.Port(), 9, 0, 12, "cam");
        if (!WaitFor([&] { return camera.Count() >= 3; }, Sleep(5ms), kDeadline)) std::_Exit(2);
        auto r = camera.Requests();
        std::_Exit(r[0].packetId == 2 && r[1].packetId == 3 && r[2].packetId == 4 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SynchroPacketsManagerTest, TwoInputsAlternateWhileStartingThenTheLongestWaitingIsServed) {
  CRequestRecorder first, second;
  CSynchroPacketsManager manager(&observer);
  manager.AddInput("127.0.0.1", "127.0.0.1", 0, first.Port(), 1, 0, 12, "a");
  manager.AddInput("127.0.0.1", "127.0.0.1", 0, second.Port(), 2, 1, 12, "b");
  ASSERT_TRUE(WaitFor([&] { return second.Count() >= 24; }, Sleep(5ms), kDeadline));
  std::vector<std::pair<uint64_t, char>> order;  // (packet id, input) in sending order
  for (const auto& r : first.Requests()) order.emplace_back(r.packetId, 'a');
  for (const auto& r : second.Requests()) order.emplace_back(r.packetId, 'b');
  std::sort(order.begin(), order.end());
  // Input 0 may have been asked alone before input 1 came; input 1 catches up
  // first (fewest sent), then both alternate, ties going to the lower id, and
  // keep alternating past 20 each as the one waiting longest is served.
  size_t a = 0, b = 0, i = 0;
  for (; i < order.size() && (b == 0 || a != b); ++i) (order[i].second == 'a' ? a : b)++;
  ASSERT_GE(order.size() - i, 30u);
  for (size_t k = 0; i + k < order.size(); ++k) EXPECT_EQ(order[i + k].second, k % 2 ? 'b' : 'a') << k;
}

TEST_F(SynchroPacketsManagerTest, RepliesLaterThanTheMaximumRoundTripAreDropped) {
  CCmrpResponder camera;
  camera.SetDelay(300ms);
  CSynchroPacketsManager manager(&observer);
  manager.AddInput("127.0.0.1", "127.0.0.1", 0, camera.Port(), 9, 0, 50, "cam");
  ASSERT_TRUE(camera.WaitReplies(4, kDeadline));
  manager.RemoveInput(0);
  EXPECT_TRUE(observer.Read([&] { return observer.samples.empty() && observer.errors.empty(); }));
}

// A camera that answers nothing; the test sends crafted replies in its place.
TEST_F(SynchroPacketsManagerTest, OnlyWellFormedRepliesToOutstandingRequestsBecomeSamples) {
  CCmrpResponder camera;
  camera.SetDrop(1.0);
  CSynchroPacketsManager manager(&observer);
  manager.AddInput("127.0.0.1", "127.0.0.1", 0, camera.Port(), 9, 0, kNoRoundTripLimit, "cam");
  ASSERT_TRUE(WaitFor([&] { return camera.RequestsReceived() >= 1; }, Sleep(5ms), kDeadline));
  const auto asked = camera.LastRequest();
  auto reply = [&](uint64_t cameraTime, uint64_t id) { return CCmrpResponder::MakeReply({9, id}, cameraTime); };

  std::vector<uint8_t> longer = reply(1111, asked.packetId);
  longer.resize(30, 0xAB);
  std::vector<uint8_t> shorter = reply(2222, asked.packetId);
  shorter.resize(20);
  ASSERT_TRUE(camera.InjectRaw(shorter));                         // dropped
  ASSERT_TRUE(camera.InjectRaw(reply(~0ull, asked.packetId)));    // no camera time: dropped
  ASSERT_TRUE(camera.InjectRaw(reply(3333, asked.packetId + 1000)));  // asked for by nobody
  ASSERT_TRUE(camera.InjectRaw(longer));                          // its first 24 bytes count
  ASSERT_TRUE(observer.WaitFor([&] { return !observer.samples.empty(); }));
  ASSERT_TRUE(camera.InjectRaw(reply(4444, asked.packetId)));     // answered already
  // A reply to a later request follows it: once that one is a sample, the one
  // before it has been read.
  ASSERT_TRUE(WaitFor([&] { return camera.LastRequest().packetId > asked.packetId; }, Sleep(5ms), kDeadline));
  ASSERT_TRUE(camera.InjectRaw(reply(5555, camera.LastRequest().packetId)));
  ASSERT_TRUE(observer.WaitFor([&] { return observer.samples.size() >= 2; }));
  manager.RemoveInput(0);
  observer.Read([&] {
    EXPECT_EQ(observer.samples.size(), 2u);
    if (observer.samples.size() >= 2) {
      EXPECT_EQ(observer.samples[0].cameraTime, 1111u);
      EXPECT_EQ(observer.samples[1].cameraTime, 5555u);
    }
    EXPECT_TRUE(observer.disconnected.empty());
    return 0;
  });
}

TEST_F(SynchroPacketsManagerTest, EmptyDatagramRemovesTheInputAndReportsIt) {
  CCmrpResponder camera;
  CWitness witness;
  CSynchroPacketsManager manager(&observer);
  manager.AddInput("127.0.0.1", "127.0.0.1", 0, camera.Port(), 9, 4, kNoRoundTripLimit, "cam");
  manager.AddInput("127.0.0.1", "127.0.0.1", 0, witness.Port(), 7, 5, 12, "witness");
  ASSERT_TRUE(witness.WaitTakingTurns());
  ASSERT_TRUE(observer.WaitFor([&] { return !observer.samples.empty(); }));
  ASSERT_TRUE(camera.InjectRaw({}));
  ASSERT_TRUE(observer.WaitFor([&] { return !observer.disconnected.empty(); }));
  EXPECT_EQ(observer.Read([&] { return observer.disconnected; }), std::vector<uint16_t>{4});
  // No more requests go out for it.
  EXPECT_TRUE(witness.WaitAskedAlone());
}

TEST_F(SynchroPacketsManagerTest, RemovedInputIsNotReportedAndNotAskedAgain) {
  CRequestRecorder camera;
  CWitness witness;
  CSynchroPacketsManager manager(&observer);
  manager.AddInput("127.0.0.1", "127.0.0.1", 0, camera.Port(), 9, 0, 12, "cam");
  manager.AddInput("127.0.0.1", "127.0.0.1", 0, witness.Port(), 7, 1, 12, "witness");
  ASSERT_TRUE(witness.WaitTakingTurns());
  manager.RemoveInput(0);
  manager.RemoveInput(0);  // unknown now: nothing happens
  EXPECT_TRUE(witness.WaitAskedAlone());
  EXPECT_TRUE(observer.Read([&] { return observer.disconnected.empty() && observer.errors.empty(); }));
}

// A new media session of the same source replaces its input: requests go to the new port.
TEST_F(SynchroPacketsManagerTest, AddingAnExistingIdReplacesTheInput) {
  CRequestRecorder old;
  CCmrpResponder fresh;
  CSynchroPacketsManager manager(&observer);
  manager.AddInput("127.0.0.1", "127.0.0.1", 0, old.Port(), 1, 0, kNoRoundTripLimit, "cam");
  ASSERT_TRUE(WaitFor([&] { return old.Count() >= 1; }, Sleep(5ms), kDeadline));
  manager.AddInput("127.0.0.1", "127.0.0.1", 0, fresh.Port(), 2, 0, kNoRoundTripLimit, "cam");
  ASSERT_TRUE(observer.WaitFor([&] { return observer.samples.size() >= 2; }));
  const CCmrpResponder::SRequest asked = fresh.LastRequest();
  EXPECT_EQ(asked.value, 2u);
  // The old port got nothing since: request ids count up, and any request the
  // old camera may still be reading left before the first to the new port.
  for (const auto& r : old.Requests()) EXPECT_LT(r.packetId, asked.packetId);
}

// Inputs come and go while their camera floods them with replies, so that the
// poller is reading when each goes: a removed input's socket is never read once
// it may be closed (no failed read reported, no race seen by the sanitizer).
TEST_F(SynchroPacketsManagerTest, InputsComeAndGoWhileRepliesFlow) {
  peer::CLoopbackSocket camera("127.0.0.1", 0);
  // Fixed local ports the flood is aimed at, taken in turn so that a closing
  // socket has given its port back before it is taken again.
  std::vector<std::unique_ptr<peer::CLoopbackSocket>> reserved;
  std::vector<peer::SPeerAddress> targets;
  for (int i = 0; i < 4; ++i) {
    reserved.push_back(std::make_unique<peer::CLoopbackSocket>("127.0.0.1", 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(reserved.back()->Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer::SPeerAddress target;
    std::memcpy(&target.storage, &to, sizeof to);
    target.length = sizeof to;
    targets.push_back(target);
  }
  std::vector<uint16_t> ports;
  for (const auto& socket : reserved) ports.push_back(socket->Port());
  reserved.clear();
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    const auto reply = CCmrpResponder::MakeReply({9, 1}, 1);
    while (!stop)
      for (const auto& target : targets) camera.SendTo(reply.data(), reply.size(), target);
  });
  CSynchroPacketsManager manager(&observer);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 200; ++i) {
    manager.AddInput("127.0.0.1", "127.0.0.1", ports[i % ports.size()], camera.Port(), 9, 0, kNoRoundTripLimit, "cam");
    std::this_thread::sleep_for(1ms);
    manager.RemoveInput(0);
  }
  stop = true;
  flood.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("recv()"), std::string::npos) << err;
  EXPECT_TRUE(observer.Read([&] { return observer.errors.empty(); }));
}

// The camera's sync port is not open yet: ICMP refusals are reported and passed
// over, and samples come once it answers.
TEST_F(SynchroPacketsManagerTest, RefusedRequestsPassAndSamplesFollowOnceTheCameraAnswers) {
  uint16_t port;
  { port = peer::CLoopbackSocket("127.0.0.1", 0).Port(); }  // free again now
  CSynchroPacketsManager manager(&observer);
  testing::internal::CaptureStderr();
  manager.AddInput("127.0.0.1", "127.0.0.1", 0, port, 9, 0, kNoRoundTripLimit, "cam");
  ASSERT_TRUE(observer.WaitFor([&] {
    return std::count(observer.errors.begin(), observer.errors.end(), std::pair<uint16_t, int32_t>(0, ECONNREFUSED)) >= 3;
  }));
  CCmrpResponder camera(port);
  EXPECT_TRUE(observer.WaitFor([&] { return observer.samples.size() >= 3; }));
  manager.RemoveInput(0);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(observer.Read([&] { return observer.disconnected.empty(); }));
}

TEST_F(SynchroPacketsManagerTest, ThreadsCarryTheirNamesCutTo15Characters) {
  CSynchroPacketsManager manager(&observer);
  EXPECT_TRUE(WaitFor([] {
    return ThreadsNamed("CPollingKQueueT").size() == 1 && ThreadsNamed("WriteSynchroPac").size() == 1 &&
           ThreadsNamed("ReadSynchroPack").size() == 1;
  }, Sleep(5ms), kDeadline));
}

// A signal that interrupts the poller's wait does not end reception.
TEST_F(SynchroPacketsManagerTest, SignalsToThePollerDoNotStopReception) {
  struct sigaction sa{};
  sa.sa_handler = [](int) {};
  struct sigaction old{};
  ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);
  CCmrpResponder camera;
  CSynchroPacketsManager manager(&observer);
  std::vector<pid_t> poller;
  ASSERT_TRUE(WaitFor([&] { return (poller = ThreadsNamed("CPollingKQueueT")).size() == 1; }, Sleep(5ms), kDeadline));
  for (int i = 0; i < 5; ++i) {
    syscall(SYS_tgkill, getpid(), poller[0], SIGUSR2);
    std::this_thread::sleep_for(10ms);
  }
  manager.AddInput("127.0.0.1", "127.0.0.1", 0, camera.Port(), 9, 0, kNoRoundTripLimit, "cam");
  EXPECT_TRUE(observer.WaitFor([&] { return observer.samples.size() >= 2; }));
  manager.RemoveInput(0);
  sigaction(SIGUSR2, &old, nullptr);
  EXPECT_TRUE(observer.Read([&] { return observer.errors.empty(); }));
}

// An input whose socket could not be made waits on nothing; in particular not on
// descriptor 0, which would be standard input.
TEST_F(SynchroPacketsManagerTest, InputWithoutSocketReportsSendFailuresAndWatchesNothing) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int savedStdin = dup(0);
  ASSERT_EQ(dup2(p[0], 0), 0);
  ASSERT_EQ(write(p[1], "readable", 8), 8);  // were fd 0 watched, its recv would fail
  {
    CSynchroPacketsManager manager(&observer);
    testing::internal::CaptureStderr();
    manager.AddInput("no-address", "127.0.0.1", 0, 9, 9, 2, 12, "cam");
    ASSERT_TRUE(observer.WaitFor([&] { return observer.errors.size() >= 2; }));
    manager.RemoveInput(2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("(ERROR) [CORE] CSynchroPacketsManager::WriteThreadEntryPoint() send to input:[cam:CSyncInput] - "
                       "fd:[-1] failed: [9] - ["),
              std::string::npos)
        << err;
  }
  dup2(savedStdin, 0);
  close(savedStdin);
  close(p[0]);
  close(p[1]);
  observer.Read([&] {
    for (const auto& [input, error] : observer.errors) {
      EXPECT_EQ(input, 2);
      EXPECT_EQ(error, EBADF);
    }
    return 0;
  });
}

// Round-trip filtering on crafted replies, matched directly on one input.
class RoundTripTest : public SynchroPacketsManagerTest {
 protected:
  // Stores a request sent at `sendNs` and a reply received at `receiveNs`, then matches.
  void Exchange(uint64_t id, uint64_t sendNs, uint64_t receiveNs) {
    auto request = std::make_unique<CSyncRequest>(9, id);
    request->m_SendTime = sendNs;
    input.StoreRequest(std::move(request));
    const auto bytes = CCmrpResponder::MakeReply({9, id}, 5000 + id);
    input.AddReceived(std::make_unique<CSyncPacket>(receiveNs, bytes.data(), bytes.size()));
    manager.onClientDataReceive(input);
  }
  CSynchroPacketsManager manager{&observer};
  CSyncInput input{0, "127.0.0.1", "127.0.0.1", 0, 9, 9, 12, "cam"};
};

TEST_F(RoundTripTest, WholeMillisecondsUpToTheMaximumCount) {
  struct Case {
    const char* name;
    int64_t roundTripUs;
    bool accepted;
  };
  const Case cases[] = {
      {"12.9 ms is 12 whole ms", 12900, true},
      {"13.0 ms is too long", 13000, false},
      {"0 ms", 0, true},
      {"-0.5 ms is 0 ms", -500, true},
  };
  const uint64_t base = 10000000000ull;
  uint64_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = observer.Read([&] { return observer.samples.size(); });
    Exchange(id, base, static_cast<uint64_t>(static_cast<int64_t>(base) + c.roundTripUs * 1000));
    const size_t after = observer.Read([&] { return observer.samples.size(); });
    EXPECT_EQ(after - before, c.accepted ? 1u : 0u);
    if (c.accepted) {
      const SSample s = observer.Read([&] { return observer.samples.back(); });
      EXPECT_EQ(s.cameraTime, 5000 + id);
      EXPECT_EQ(s.requestTime, base);
    }
    ++id;
  }
}

TEST_F(RoundTripTest, ReplyAMillisecondBeforeItsRequestIsReportedAndDropped) {
  testing::internal::CaptureStderr();
  Exchange(7, 5000000000ull, 4999000000ull);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "(ERROR) [CORE] CSynchroPacketsManager::onClientDataReceive(): packet_id:[7] - diff:[-1]ms "
            "request_time():[5000] receive_time():[4999] \r\n");
  EXPECT_TRUE(observer.Read([&] { return observer.samples.empty(); }));
}

TEST_F(RoundTripTest, ReplyWithoutRequestIsDroppedAndARequestIsAnsweredOnce) {
  const auto bytes = CCmrpResponder::MakeReply({9, 77}, 1);
  input.AddReceived(std::make_unique<CSyncPacket>(1, bytes.data(), bytes.size()));
  manager.onClientDataReceive(input);
  Exchange(8, 1000, 2000);
  const auto again = CCmrpResponder::MakeReply({9, 8}, 1);
  input.AddReceived(std::make_unique<CSyncPacket>(3000, again.data(), again.size()));
  manager.onClientDataReceive(input);
  EXPECT_EQ(observer.Read([&] { return observer.samples.size(); }), 1u);
}

}  // namespace

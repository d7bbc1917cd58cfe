// The receiver over loopback: its greeting, its threads, and whole streams from
// the simulated camera with and without impairment.
#include "transport/UDPReceiver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "base/ByteReader.h"
#include "tests/peer/LoopbackSocket.h"
#include "tests/peer/ZvtpSender.h"
#include "tests/transport/ZvtpCraft.h"

namespace {

using namespace std::chrono_literals;
using zvtp_craft::Bytes;
using zvtp_craft::ConfigForLatency;

// One frame as the observer saw it, with its bytes copied out of the shared frame so they stay
// readable after the receiver drops it.
struct Received {
  uint32_t sessionId;
  uint64_t timestamp;
  bool key;
  Bytes payload;
};

// Records every callback under one mutex. Connects, frames and statistics also signal m_Changed,
// so WaitFor wakes and re-checks its predicate whenever one of them lands.
class RecordingObserver : public IMediaReceiverObserver {
 public:
  // Only the codec is kept; the other connect arguments are ignored.
  void mediaReceiverOnConnect(uint32_t codec, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Codecs.push_back(codec);
    m_Changed.notify_all();
  }
  void mediaReceiverOnVideoPacket(const std::shared_ptr<CEncodedFrame>& frame, uint32_t id) override {
    Add(m_Video, frame, id);
  }
  void mediaReceiverOnAudioPacket(const std::shared_ptr<CEncodedFrame>& frame, uint32_t id) override {
    // The receiver is expected to flag every audio frame as a key frame.
    EXPECT_TRUE(frame->IsKeyFrame());
    Add(m_Audio, frame, id);
  }
  void mediaReceiverOnDidFailWithError(const std::string& message, int32_t code) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Errors.push_back(message + " " + std::to_string(code));
  }
  void mediaReceiverOnStatistics(SUDPReceiverStatistics& statistics) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Stores how many video and audio frames were delivered when the report came. Add takes the
    // same mutex, so these counts match exactly the frames delivered before this report.
    m_Statistics.push_back({statistics, m_Video.size(), m_Audio.size()});
    m_Changed.notify_all();
  }

  template <typename Predicate>
  bool WaitFor(Predicate predicate, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, timeout, [&] { return predicate(*this); });
  }

  struct StatisticsCall {
    SUDPReceiverStatistics statistics;
    size_t videoDelivered;
    size_t audioDelivered;
  };

  // Read under the mutex (inside WaitFor) or after the receiver is gone.
  std::vector<uint32_t> m_Codecs;
  std::vector<Received> m_Video;
  std::vector<Received> m_Audio;
  std::vector<std::string> m_Errors;
  std::vector<StatisticsCall> m_Statistics;

 private:
  void Add(std::vector<Received>& to, const std::shared_ptr<CEncodedFrame>& frame, uint32_t id) {
    // The data pointer is read outside the lock because the shared_ptr keeps the frame alive. Only
    // the append to the shared vectors needs the mutex.
    const auto* bytes = static_cast<const uint8_t*>(frame->GetData());
    std::lock_guard<std::mutex> lock(m_Mutex);
    to.push_back({id, frame->GetTimestamp(), frame->IsKeyFrame(), Bytes(bytes, bytes + frame->GetSize())});
    m_Changed.notify_all();
  }

  std::mutex m_Mutex;
  std::condition_variable m_Changed;
};

// Frame `index` of a stream: its index in the first bytes, then a pattern.
Bytes FramePayload(uint32_t index, size_t size) {
  // The pattern is seeded with the low byte of the index, and then the first four bytes are
  // overwritten with the index in little-endian. For example, index 258 gives 02 01 00 00 and then
  // the pattern from seed 0x02. Every size used here is at least 200, so the four bytes always
  // fit.
  Bytes payload = zvtp_craft::Pattern(size, static_cast<uint8_t>(index));
  for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(index >> (8 * i));
  return payload;
}

uint32_t IndexOf(const Received& frame) {
  // Reads back the little-endian index that FramePayload put in the first four bytes.
  base::CByteReader r(frame.payload.data(), frame.payload.size());
  return r.U32LE();
}

TEST(UDPReceiver, LogNameAndGreetingEveryHalfSecond) {
  peer::CLoopbackSocket source("127.0.0.1", 0);
  RecordingObserver observer;
  std::vector<uint32_t> counters;
  {
    // Two receivers greet the same socket. Their hellos are told apart by source port, which each
    // receiver gets from its own socket.
    CUDPReceiver first(&observer, "127.0.0.1", "127.0.0.1", source.Port(), "ZVTP", ConfigForLatency(300));
    CUDPReceiver second(&observer, "127.0.0.1", "127.0.0.1", source.Port(), "ZVTP", ConfigForLatency(300));
    EXPECT_STREQ(first.GetName(), "ZVTP:UDPReceiver");
    // Three hellos of each receiver arrive within about a second.
    std::map<uint16_t, std::vector<uint32_t>> bySender;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The loop runs until both senders have at least three hellos, or until ten seconds pass. An
    // empty wait of 100 ms just checks the deadline again.
    while (std::chrono::steady_clock::now() < deadline &&
           (bySender.size() < 2 || bySender.begin()->second.size() < 3 || bySender.rbegin()->second.size() < 3)) {
      if (!source.WaitReadable(100)) continue;
      uint8_t buffer[2048];
      peer::SPeerAddress from;
      const long n = source.Receive(buffer, sizeof(buffer), from);
      // A hello is 70 bytes: the type byte 0x00, a one-byte size of 68, and then 17 little-endian
      // words.
      ASSERT_EQ(n, 70);
      base::CByteReader r(buffer, static_cast<size_t>(n));
      EXPECT_EQ(r.U8(), 0x00);
      EXPECT_EQ(r.U8(), 68);
      EXPECT_EQ(r.U32LE(), 0x0001FFF7u);
      EXPECT_EQ(r.U32LE(), 0x31504455u);
      const uint16_t port = reinterpret_cast<const sockaddr_in&>(from.storage).sin_port;
      // The third word is the per-receiver counter that WriteHello takes as its argument.
      bySender[port].push_back(r.U32LE());
      // The fifth word is the latency, 300 here, from ConfigForLatency.
      EXPECT_EQ(r.U32LE(), 300u);
    }
    ASSERT_EQ(bySender.size(), 2u);
    for (const auto& entry : bySender) {
      ASSERT_GE(entry.second.size(), 3u);
      EXPECT_EQ(std::set<uint32_t>(entry.second.begin(), entry.second.end()).size(), 1u) << "one counter per thread";
      counters.push_back(entry.second[0]);
    }
  }
  // The counters are compared only after both receivers have been destroyed at the end of the
  // scope.
  EXPECT_NE(counters[0], counters[1]);
}

TEST(UDPReceiver, RefusedHellosDoNotEndTheReceiver) {
  uint16_t port;
  {
    // The probe binds a free port and closes again, so nothing listens there while the receiver
    // starts greeting it.
    peer::CLoopbackSocket probe("127.0.0.1", 0);
    port = probe.Port();
  }
  RecordingObserver observer;
  CUDPReceiver receiver(&observer, "127.0.0.1", "127.0.0.1", port, "ZVTP", ConfigForLatency(300));
  // Hellos to a closed port come back as port unreachable for a while.
  std::this_thread::sleep_for(1200ms);
  // The simulated camera binds the port only after the wait. It can connect only if the receiver
  // kept sending hellos through the refusals.
  peer::CZvtpSender sender({}, port);
  EXPECT_TRUE(sender.WaitConnected(5s));
}

// What the receiver tells its observer about an accept, and the replies it sends.
struct AcceptCase {
  const char* name;
  uint32_t flags;
  uint32_t codec;
  uint32_t audioDenominator;
  std::vector<uint32_t> codecsSeen;
  std::vector<std::string> errors;
};

TEST(UDPReceiver, AcceptsAnswerWithRepliesAndTheMediaFormat) {
  // The unknown codec is reported to the observer as 0x35363249 along with an error. With an audio
  // rate denominator of 0, the observer hears nothing at all: no connect and no error.
  const AcceptCase cases[] = {
      {"H.265", zvtp::kAcceptCodec, 0x35363248, 1, {0x35363248}, {}},
      {"unknown codec", zvtp::kAcceptCodec, 0x31637661, 1, {0x35363249},
       {"Wrong video format received from source -100"}},
      {"audio rate denominator 0", zvtp::kAcceptAudioRateDenominator, 0x34363248, 0, {}, {}},
  };
  for (const AcceptCase& c : cases) {
    peer::CLoopbackSocket source("127.0.0.1", 0);
    RecordingObserver observer;
    CUDPReceiver receiver(&observer, "127.0.0.1", "127.0.0.1", source.Port(), "ZVTP", ConfigForLatency(300));
    uint8_t buffer[2048];
    peer::SPeerAddress from;
    // The first hello gives `from`, the receiver's address that the accepts are sent to.
    ASSERT_TRUE(source.WaitReadable(5000)) << c.name;
    ASSERT_EQ(source.Receive(buffer, sizeof(buffer), from), 70) << c.name;
    zvtp_craft::AcceptFields fields;
    fields.flags = c.flags;
    fields.codec = c.codec;
    fields.audioDenominator = c.audioDenominator;
    // The accept twice: each gets its two-byte reply, only the first counts.
    for (int i = 0; i < 2; ++i) {
      const Bytes accept = zvtp_craft::Accept(fields);
      ASSERT_TRUE(source.SendTo(accept.data(), accept.size(), from));
      long n = 0;
      do {  // hellos sent before the accept arrived may still come first
        ASSERT_TRUE(source.WaitReadable(5000)) << c.name;
        n = source.Receive(buffer, sizeof(buffer), from);
      } while (n == 70);
      // The reply is a type-1 message with a one-byte size of zero: exactly 01 00.
      ASSERT_EQ(n, 2) << c.name;
      EXPECT_EQ(buffer[0], 0x01);
      EXPECT_EQ(buffer[1], 0x00);
    }
    // Accepted: no more hellos.
    EXPECT_FALSE(source.WaitReadable(700)) << c.name;
    EXPECT_TRUE(observer.WaitFor([&](RecordingObserver& o) { return o.m_Codecs == c.codecsSeen; }, 1s)) << c.name;
    EXPECT_TRUE(observer.WaitFor([&](RecordingObserver& o) { return o.m_Errors == c.errors; }, 1s)) << c.name;
  }
}

class StreamTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  // The next video and audio frame indices, which are also the counts pushed so far.
  struct Pushed {
    uint32_t video = 0;
    uint32_t audio = 0;
  };

  // Pushes `count` video frames (every 5th a key frame) and as many audio frames,
  // 10 ms apart, with time stamps on the stream clocks.
  void Push(peer::CZvtpSender& sender, uint32_t count, Pushed& pushed,
            const std::function<void(uint32_t)>& between = nullptr) {
    // Time stamps are elapsed milliseconds times 30 for video and times 48 for audio. Video sizes
    // run from 200 to 6199 bytes. For example, frame 7 is 200 + 6839 % 6000 = 1039 bytes.
    // `between` runs after each video and audio pair, before the 10 ms sleep.
    for (uint32_t i = 0; i < count; ++i) {
      const auto elapsedMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_Start).count();
      const uint32_t v = pushed.video++;
      // An ASSERT failure here only returns from Push. The caller carries on.
      ASSERT_TRUE(sender.PushFrame(peer::EMediaKind::Video, uint64_t(elapsedMs) * 30, v % 5 == 0,
                                   FramePayload(v, 200 + (v * 977) % 6000)));
      const uint32_t a = pushed.audio++;
      ASSERT_TRUE(sender.PushFrame(peer::EMediaKind::Audio, uint64_t(elapsedMs) * 48, false, FramePayload(a, 300)));
      if (between) between(i);
      std::this_thread::sleep_for(10ms);
    }
  }

  // Indices must rise strictly. Gaps are allowed because frames may be counted lost instead. Each
  // payload is regenerated from its index, so any corrupted or misplaced byte shows up. `size`
  // lets the same check serve both streams.
  static void ExpectInOrderAndIntact(const std::vector<Received>& frames, size_t (*size)(uint32_t)) {
    uint32_t previous = 0;
    bool first = true;
    for (const Received& frame : frames) {
      const uint32_t index = IndexOf(frame);
      if (!first) { EXPECT_GT(index, previous); }
      first = false;
      previous = index;
      EXPECT_EQ(frame.payload, FramePayload(index, size(index))) << "frame " << index;
    }
  }
  // This must match the size formula in Push, or intact frames would fail the check.
  static size_t VideoSize(uint32_t index) { return 200 + (index * 977) % 6000; }
  static size_t AudioSize(uint32_t) { return 300; }

  // The simulated camera in this test's transport mode, and a receiver greeted by it.
  void Connect() {
    peer::SZvtpConfig config;
    // The transport mode under test goes to the simulated camera, not to the receiver config.
    config.transportMode = GetParam();
    m_Sender = std::make_unique<peer::CZvtpSender>(config);
    m_Receiver = std::make_unique<CUDPReceiver>(&m_Observer, "127.0.0.1", "127.0.0.1", m_Sender->Port(), "ZVTP",
                                                ConfigForLatency(300));
    // The caller wraps Connect in ASSERT_NO_FATAL_FAILURE, because a failed ASSERT here only
    // leaves Connect.
    ASSERT_TRUE(m_Sender->WaitConnected(5s));
  }
  void TearDown() override {
    // The receiver goes first, and both go before m_Observer, whose address the receiver was
    // given.
    m_Receiver.reset();
    m_Sender.reset();
  }

  // The time origin for the stream time stamps, taken when the fixture is built.
  std::chrono::steady_clock::time_point m_Start = std::chrono::steady_clock::now();
  RecordingObserver m_Observer;
  std::unique_ptr<peer::CZvtpSender> m_Sender;
  std::unique_ptr<CUDPReceiver> m_Receiver;
};

TEST_P(StreamTest, EveryFrameCompleteAndInOrderWithoutLoss) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  peer::CZvtpSender& sender = *m_Sender;
  RecordingObserver& observer = m_Observer;
  // Frames are pushed only once the receiver has announced its codec.
  ASSERT_TRUE(observer.WaitFor([](RecordingObserver& o) { return o.m_Codecs.size() == 1; }));
  Pushed pushed;
  // Malformed datagrams between the frames change nothing.
  const Bytes garbage[] = {{0x09, 1, 0, 0, 0, 200, 1}, {0xFF}, zvtp_craft::Message(0x0A, {1, 2}, true, 5),
                           zvtp_craft::Head(9, 7, 1000000, 0, 0xFFFFFFFF, 77, {1}, 4)};
  // Captures stderr so the error logs caused by the garbage are kept out of the output.
  testing::internal::CaptureStderr();
  Push(sender, 60, pushed, [&](uint32_t i) { sender.InjectRaw(garbage[i % 4]); });
  ASSERT_TRUE(observer.WaitFor([&](RecordingObserver& o) {
    return o.m_Video.size() == pushed.video && o.m_Audio.size() == pushed.audio;
  })) << observer.m_Video.size() << " video frames";
  testing::internal::GetCapturedStderr();
  ExpectInOrderAndIntact(observer.m_Video, VideoSize);
  ExpectInOrderAndIntact(observer.m_Audio, AudioSize);
  // Even the last video frame arrived, so no frame was lost at the end of the stream.
  EXPECT_EQ(IndexOf(observer.m_Video.back()), pushed.video - 1);
  EXPECT_TRUE(observer.m_Video[0].key);
  EXPECT_FALSE(observer.m_Video[1].key);
  // 1 and 2 are the video and audio session ids that the simulated camera uses.
  EXPECT_EQ(observer.m_Video[0].sessionId, 1u);
  EXPECT_EQ(observer.m_Audio[0].sessionId, 2u);
  EXPECT_TRUE(observer.m_Errors.empty());
}

TEST_P(StreamTest, LossReorderingAndDuplicationAreRepairedOrCounted) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  peer::CZvtpSender& sender = *m_Sender;
  RecordingObserver& observer = m_Observer;
  Pushed pushed;
  sender.SetImpairment({0.05, 0.05, 0.05, 7});
  Push(sender, 150, pushed);
  // A clean tail longer than the latency lets every gap be decided; then the
  // receiver's next report is taken.
  sender.SetImpairment({});
  Push(sender, 40, pushed);
  size_t calls = 0;
  // The lambda always returns true. It only reads the current number of reports under the mutex.
  observer.WaitFor([&](RecordingObserver& o) { return (calls = o.m_Statistics.size(), true); }, 0ms);
  // Keeps the stream going one frame at a time, up to 600 rounds, until a report newer than the
  // clean tail arrives.
  for (int round = 0; round < 600; ++round) {
    Push(sender, 1, pushed);
    if (observer.WaitFor([&](RecordingObserver& o) { return o.m_Statistics.size() > calls; }, 1ms)) break;
  }
  ASSERT_GT(observer.m_Statistics.size(), calls);
  ExpectInOrderAndIntact(observer.m_Video, VideoSize);
  ExpectInOrderAndIntact(observer.m_Audio, AudioSize);
  // At each report, frames delivered and frames counted lost add up to the frames
  // the output has passed: the next expected number.
  const auto& report = observer.m_Statistics.back();
  // `videoDelivered - 1` indexes the last frame delivered before the report. For example, 180
  // delivered plus 5 lost must give index 184.
  const uint32_t lastReported = IndexOf(observer.m_Video[report.videoDelivered - 1]);
  EXPECT_EQ(report.videoDelivered + report.statistics.videoFramesLost, lastReported + 1u);
  const uint32_t lastAudio = IndexOf(observer.m_Audio[report.audioDelivered - 1]);
  EXPECT_EQ(report.audioDelivered + report.statistics.audioFramesLost, lastAudio + 1u);
  // Resend works: most frames make it, some of them thanks to resent packets.
  const peer::SZvtpCounters counters = sender.Counters();
  EXPECT_GT(counters.datagramsLost, 0u);
  EXPECT_GT(counters.packetsResent, 0u);
  EXPECT_GT(report.statistics.videoFramesRecovered + report.statistics.audioFramesRecovered, 0u);
  // At least nine in ten video frames must arrive. For example, 190 pushed needs 171.
  EXPECT_GE(observer.m_Video.size(), pushed.video * 9 / 10);
  EXPECT_GT(report.statistics.throughputKbps, 0u);
}

INSTANTIATE_TEST_SUITE_P(TransportModes, StreamTest, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           // Parameter names become Mode0 and Mode1.
                           return "Mode" + std::to_string(info.param);
                         });

}  // namespace

// The clock-sync datagrams and an input's bookkeeping, without threads.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "transport/PollBreaker.h"
#include "transport/SyncInput.h"
#include "transport/SyncPacket.h"
#include "transport/SyncRequest.h"

namespace {

// Builds a reply datagram: every byte starts as 0xEE, then two 4-byte words, the camera time at
// offset 8 and the packet id at offset 16 are written least significant byte first. Writes stop at
// `size`, so a size of 20 keeps only the low four bytes of the id.
std::vector<uint8_t> Reply(uint64_t cameraTime, uint64_t packetId, size_t size = 24) {
  std::vector<uint8_t> out(size, 0xEE);
  auto put = [&out](size_t at, uint64_t v, size_t width) {
    for (size_t i = 0; i < width && at + i < out.size(); ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, 0x11223344, 4);
  put(4, 0x55667788, 4);
  put(8, cameraTime, 8);
  put(16, packetId, 8);
  return out;
}

TEST(SyncRequestTest, DatagramIsMagicValueAndIdLittleEndian) {
  CSyncRequest r(0x01020304, 0x1122334455667788ull);
  const auto d = r.Datagram();
  // Four ASCII letters, then the 32-bit value and the 64-bit id, each low byte first. Only the
  // first 16 bytes are compared.
  const uint8_t expected[16] = {'C', 'M', 'R', 'P', 0x04, 0x03, 0x02, 0x01,
                                0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(0, std::memcmp(d.data(), expected, sizeof expected));
}

TEST(SyncPacketTest, ReplyFieldsAreReadLittleEndian) {
  const auto bytes = Reply(0x0102030405060708ull, 42);
  // The first argument is the receive time, and it is read back unchanged as m_ReceiveTime.
  CSyncPacket p(999, bytes.data(), bytes.size());
  EXPECT_EQ(p.m_ReceiveTime, 999u);
  EXPECT_EQ(p.m_Word0, 0x11223344u);
  EXPECT_EQ(p.m_Word1, 0x55667788u);
  EXPECT_EQ(p.m_CameraTime, 0x0102030405060708ull);
  EXPECT_EQ(p.m_PacketId, 42u);
}

TEST(SyncPacketTest, FewerThan24BytesThrow) {
  // 23 bytes is one short of the 24 a reply fills.
  const auto bytes = Reply(1, 2, 23);
  try {
    CSyncPacket p(0, bytes.data(), bytes.size());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The message is compared character for character, so any change to its text fails this test.
    EXPECT_STREQ(e.what(), "SSyncPacket:: Network Data less then needed");
  }
}

TEST(SyncPacketTest, DatagramsThatAreNoUsableReply) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool usable;
  };
  const Case cases[] = {
      {"a reply", Reply(5, 7), true},
      {"no camera time", Reply(~0ull, 7), false},
      {"short", Reply(5, 7, 20), false},
      {"empty", {}, false},
      // The receive buffer holds 24 bytes; a longer datagram arrives cut to them.
      {"longer than a reply", Reply(5, 7, 30), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // FromDatagram yields null for anything that is not a usable reply: an all-ones camera time,
    // any length other than 24, or an empty buffer.
    auto p = CSyncPacket::FromDatagram(1, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(p != nullptr, c.usable);
  }
}

class SyncInputTest : public ::testing::Test {
 protected:
  static std::unique_ptr<CSyncRequest> Request(uint64_t id, uint64_t sendTime) {
    auto r = std::make_unique<CSyncRequest>(1, id);
    r->m_SendTime = sendTime;
    return r;
  }
  CSyncInput input{0, "127.0.0.1", "127.0.0.1", 0, 9, 1, 12, "owner"};
};

TEST_F(SyncInputTest, LogNameAndDescriptor) {
  EXPECT_STREQ(input.GetName(), "owner:CSyncInput");
  EXPECT_TRUE(input.HasDescriptor());
  // The descriptor is the socket descriptor narrowed to 16 bits.
  EXPECT_EQ(input.GetDescriptor(), static_cast<uint16_t>(input.GetSocketDescriptor()));
}

TEST_F(SyncInputTest, RequestIsTakenOnce) {
  input.StoreRequest(Request(5, 100));
  // Requests are looked up by packet id. A successful take removes the request, so a second reply
  // with the same id finds nothing.
  auto r = input.TakeRequest(5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->m_SendTime, 100u);
  EXPECT_FALSE(input.TakeRequest(5));
}

// A silent camera must not make the outstanding requests grow without end.
TEST_F(SyncInputTest, UnansweredRequestsAreDroppedWhenTooOldToBeUsed) {
  const uint64_t ms = 1000000;
  // Send times run 100 ms apart, from 0 to 9.9 s, so only the newest few requests can still be
  // recent enough to keep.
  for (uint64_t i = 0; i < 100; ++i) input.StoreRequest(Request(i, i * 100 * ms));  // ten seconds of requests
  EXPECT_LE(input.OutstandingRequests(), 12u);
  // The newest are still there to be matched.
  EXPECT_TRUE(input.TakeRequest(99));
  EXPECT_TRUE(input.TakeRequest(95));
  EXPECT_FALSE(input.TakeRequest(50));
}

TEST_F(SyncInputTest, FailedSocketHasNoDescriptor) {
  testing::internal::CaptureStderr();
  // "no-address" is not an IP address, so the socket is never created and the descriptor reads as
  // 0. The logged line ends in CR LF.
  CSyncInput broken(3, "no-address", "127.0.0.1", 0, 9, 1, 12, "cam");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(broken.HasDescriptor());
  EXPECT_EQ(broken.GetDescriptor(), 0);
  EXPECT_NE(err.find("(ERROR) [CORE] cam:CSyncInput::Create Descriptor Socket fails ip:[no-address] port:[0]\r\n"),
            std::string::npos)
      << err;
}

TEST_F(SyncInputTest, ReceivedRepliesAreTakenAllAtOnce) {
  const auto a = Reply(1, 3), b = Reply(2, 4);
  // Received packets accumulate until TakeReceived hands them all over and leaves the input empty.
  input.AddReceived(std::make_unique<CSyncPacket>(0, a.data(), a.size()));
  input.AddReceived(std::make_unique<CSyncPacket>(0, b.data(), b.size()));
  auto taken = input.TakeReceived();
  ASSERT_EQ(taken.size(), 2u);
  // Entries are keyed by packet id, and the first key here is the lower id, 3.
  EXPECT_EQ(taken.begin()->first, 3u);
  EXPECT_TRUE(input.TakeReceived().empty());
}

// Both ends non-blocking and closed on exec (a program the application starts
// must not inherit them).
TEST(PollBreakerTest, PipeIsNonBlockingAndClosedOnExecAndBreakMakesItReadable) {
  CPollBreaker breaker;
  const int fd = breaker.GetReadDescriptor();
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  pollfd p{fd, POLLIN, 0};
  // A zero timeout makes poll return at once: 0 before Break, 1 after. The single byte Break wrote
  // is then read back as 'X'.
  EXPECT_EQ(poll(&p, 1, 0), 0);
  breaker.Break();
  EXPECT_EQ(poll(&p, 1, 0), 1);
  char c = 0;
  EXPECT_EQ(read(fd, &c, 1), 1);
  EXPECT_EQ(c, 'X');
}

}  // namespace

/*
 * Tests the cameraman frame format. PackCameramanFrame puts four magic bytes and a big-endian
 * 32-bit length before a payload. ByteStreamSplitter appends each complete payload of a block to a
 * list and returns how many leading bytes it is done with. SplitReads carries the rest into the
 * next read, so a stream cut anywhere must give the same payloads. The table pins the return
 * value, the payloads and the log line for each edge case.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

#include "cameraman/CameramanFrame.h"
#include "tests/common/LogCapture.h"

using test_common::CLogCapture;

using namespace cameraman;

namespace {

QByteArray Header(const char magic[4], quint32 length) {
  QByteArray h(magic, 4);
  // Writes the length most significant byte first, so 0x0102 becomes 00 00 01 02, the same order
  // PackCameramanFrame uses.
  for (int shift = 24; shift >= 0; shift -= 8) h.append(char((length >> shift) & 0xFF));
  return h;
}

// Feeds the reads one after the other, carrying an incomplete tail as the client does.
QList<QByteArray> SplitReads(const QList<QByteArray>& reads) {
  QList<QByteArray> payloads;
  QByteArray carry;
  for (const QByteArray& read : reads) {
    const QByteArray block = carry + read;
    // Bytes past the splitter's return value belong to an incomplete frame and are prefixed to the
    // next read.
    carry = block.mid(ByteStreamSplitter(block, payloads));
  }
  return payloads;
}

TEST(FrameTest, PackWritesMagicBigEndianLengthAndPayload) {
  EXPECT_EQ(PackCameramanFrame("{}"), QByteArray("CMAN\0\0\0\2{}", 10));
  // A 258-byte payload checks that the length's upper bytes are written too; only the 8-byte
  // header is compared.
  EXPECT_EQ(PackCameramanFrame(QByteArray(0x0102, 'x')).left(8), QByteArray("CMAN\0\0\1\2", 8));
}

TEST(FrameTest, StreamCutAtEveryPositionGivesTheSamePayloads) {
  const QList<QByteArray> sent = {R"({"command":"ping_result"})", "x", R"({"a":[1,2,3]})"};
  QByteArray stream;
  for (const QByteArray& p : sent) stream += PackCameramanFrame(p);
  // The cut runs from 0 to the full size inclusive, so an empty first read and an empty second
  // read are both covered.
  for (int cut = 0; cut <= stream.size(); ++cut)
    EXPECT_EQ(SplitReads({stream.left(cut), stream.mid(cut)}), sent) << "cut at " << cut;
  // And one byte per read.
  QList<QByteArray> bytes;
  for (char c : stream) bytes.append(QByteArray(1, c));
  EXPECT_EQ(SplitReads(bytes), sent);
}

struct SBlockCase {
  const char* name;
  QByteArray block;
  QList<QByteArray> payloads;
  int done;  // bytes the splitter is done with; the rest is carried
  const char* log;
};

TEST(FrameTest, BlockTable) {
  const QByteArray ping = PackCameramanFrame("{}");
  const SBlockCase cases[] = {
      {"empty", QByteArray(), {}, 0, nullptr},
      {"two frames", ping + ping, {"{}", "{}"}, 2 * ping.size(), nullptr},
      {"frame and 5 bytes of the next", ping + ping.left(5), {"{}"}, ping.size(), nullptr},
      {"header of an empty payload alone", Header("CMAN", 0), {}, 0, nullptr},
      {"empty payload then a frame", Header("CMAN", 0) + ping, {QByteArray(""), "{}"}, 8 + ping.size(), nullptr},
      {"length past the end", Header("CMAN", 50) + "{}", {}, 0, nullptr},
      {"bad magic", Header("CMAX", 2) + "{}", {}, 10, "[ByteStreamSplitter]: Invalid packet magic '1480674627' !"},
      {"bad magic after a frame", ping + Header("XXXX", 2) + "{}" + ping, {"{}"}, 2 * ping.size() + 10,
       "Invalid packet magic"},
      {"oversized length", Header("CMAN", kMaxFramePayload + 1) + "{}", {}, 10,
       "[ByteStreamSplitter]: Invalid packet length 1048577 !"},
      {"largest length waits for its bytes", Header("CMAN", kMaxFramePayload) + "{}", {}, 0, nullptr},
  };
  for (const SBlockCase& c : cases) {
    CLogCapture log;
    QList<QByteArray> payloads;
    EXPECT_EQ(ByteStreamSplitter(c.block, payloads), c.done) << c.name;
    EXPECT_EQ(payloads, c.payloads) << c.name;
    if (c.log)
      EXPECT_EQ(log.Count(c.log), 1) << c.name;
    else
      EXPECT_TRUE(log.Lines().empty()) << c.name;
  }
}

}  // namespace

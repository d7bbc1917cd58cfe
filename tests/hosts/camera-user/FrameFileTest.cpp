// camera-user's file of picture records: rows gathered from padded planes come
// out packed, and a reader of a growing file takes each whole record once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hosts/camera-user/FrameFile.h"

namespace {

using camera_user::SFrame;
using camera_user::SFrameHead;
using camera_user::SPlaneRows;

// A picture in memory as a pixel buffer keeps it: rows `stride` bytes apart,
// each byte telling its place.
struct SPicture {
  // Holds two planes: `height` rows, then `height / 2` rows, all `stride` apart, so the memory is
  // stride*height*3/2 bytes (8*4*3/2 = 48 for the fixture's default picture).
  SPicture(size_t width, size_t height, size_t stride)
      : width(width), height(height), stride(stride), memory(stride * height * 3 / 2) {
    // The byte values vary with position, so a row taken from the wrong offset or padding copied
    // into the output makes the comparison fail.
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i * 7 + i / 251);
  }
  // The second plane starts right after the first plane's stride*height bytes and has half as many
  // rows, each still `width` bytes of content.
  void Rows(SPlaneRows (&planes)[2]) const {
    planes[0] = {memory.data(), width, stride, height};
    planes[1] = {memory.data() + stride * height, width, stride, height / 2};
  }
  // This is the expected record body. It keeps the first `width` bytes of each of the height*3/2
  // rows and drops each row's padding (6 of 8 bytes per row for 6x4 at stride 8, giving 36 bytes).
  std::vector<uint8_t> Packed() const {
    std::vector<uint8_t> packed;
    for (size_t r = 0; r < height * 3 / 2; ++r)
      packed.insert(packed.end(), memory.begin() + r * stride, memory.begin() + r * stride + width);
    return packed;
  }
  size_t width, height, stride;
  std::vector<uint8_t> memory;
};

class FrameFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test processes from sharing a file. O_TRUNC
    // starts each test with an empty file.
    m_Path = ::testing::TempDir() + "frames-" + std::to_string(::getpid()) + ".bin";
    m_Fd = ::open(m_Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(m_Fd, 0);
  }
  void TearDown() override {
    if (m_Fd >= 0) ::close(m_Fd);
    ::unlink(m_Path.c_str());
  }
  // By default it writes to the fixture's file. Any other fd captures the record elsewhere.
  // Arrival time is always hostTime + 1, which the first test checks.
  bool Write(uint64_t hostTime, int fd = -1) {
    SPlaneRows planes[2];
    m_Picture.Rows(planes);
    const SFrameHead head{camera_user::kFrameMagic, static_cast<uint32_t>(m_Picture.width),
                          static_cast<uint32_t>(m_Picture.height), 0, hostTime, hostTime + 1};
    return camera_user::WriteFrame(fd < 0 ? m_Fd : fd, head, planes);
  }
  // The bytes of one record.
  std::vector<uint8_t> Record(uint64_t hostTime) {
    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    // The record's expected length is the head plus the packed planes. Record() reads it back in
    // one read and returns an empty vector if writing or that read falls short.
    std::vector<uint8_t> bytes(sizeof(SFrameHead) + m_Picture.Packed().size());
    const bool written = Write(hostTime, pipe[1]);
    const bool read = written && ::read(pipe[0], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(pipe[0]);
    ::close(pipe[1]);
    return read ? bytes : std::vector<uint8_t>();
  }

  std::string m_Path;
  int m_Fd = -1;
  // Two bytes of padding per row, so packing has something to strip.
  SPicture m_Picture{6, 4, 8};
};

TEST_F(FrameFileTest, RowsArePackedAndTheSizeFilledIn) {
  // Padded rows; rows without padding; more padded rows than one writev takes.
  const std::vector<SPicture> pictures{SPicture(6, 4, 8), SPicture(64, 4, 64), SPicture(1366, 768, 1408)};
  for (size_t i = 0; i < pictures.size(); ++i) {
    m_Picture = pictures[i];
    ASSERT_TRUE(Write(7 + i));
  }
  const std::vector<SFrame> frames = camera_user::ReadFrames(m_Path.c_str());
  ASSERT_EQ(frames.size(), pictures.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].head.width, pictures[i].width);
    EXPECT_EQ(frames[i].head.height, pictures[i].height);
    // The writer fills in the packed size itself: for 6x4 that is 6*4*3/2 = 36, not the 48 padded
    // bytes in memory.
    EXPECT_EQ(frames[i].head.bytes, pictures[i].width * pictures[i].height * 3 / 2);
    EXPECT_EQ(frames[i].head.hostTime, 7 + i);
    EXPECT_EQ(frames[i].head.arrivalTime, 8 + i);
    EXPECT_EQ(frames[i].planes, pictures[i].Packed()) << i;
  }
}

TEST_F(FrameFileTest, AGrowingFileIsReadARecordAtATime) {
  // The reader is made before the file has any record, so its first ReadNew sees an empty file.
  camera_user::CFrameReader reader(m_Path);
  EXPECT_TRUE(reader.ReadNew().empty());
  ASSERT_TRUE(Write(1));
  ASSERT_EQ(reader.ReadNew().size(), 1u);
  // A record already returned is not returned again.
  EXPECT_TRUE(reader.ReadNew().empty());

  // A record written partly, its head first, waits for the rest.
  const std::vector<uint8_t> second = Record(2);
  ASSERT_FALSE(second.empty());
  size_t done = 0;
  // The record is written in three pieces: 12 bytes short of a whole head, then the head and 5
  // plane bytes, then the rest. After each incomplete piece the reader must return nothing.
  for (size_t upTo : {sizeof(SFrameHead) - 12, sizeof(SFrameHead) + 5, second.size()}) {
    ASSERT_EQ(::write(m_Fd, second.data() + done, upTo - done), static_cast<ssize_t>(upTo - done));
    done = upTo;
    if (done < second.size()) { EXPECT_TRUE(reader.ReadNew().empty()) << done << " bytes"; }
  }
  ASSERT_TRUE(Write(3));
  // The completed partial record and the record written after it come back together, in file
  // order.
  std::vector<SFrame> frames = reader.ReadNew();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].head.hostTime, 2u);
  EXPECT_EQ(frames[1].head.hostTime, 3u);
  EXPECT_EQ(frames[0].planes, m_Picture.Packed());
  EXPECT_EQ(frames[1].planes, m_Picture.Packed());

  // Past something that is not a record, nothing more.
  const uint32_t junk[8] = {};
  // These 32 zero bytes do not start with the record magic. The reader stops there and does not
  // skip ahead to record 4.
  ASSERT_EQ(::write(m_Fd, junk, sizeof junk), static_cast<ssize_t>(sizeof junk));
  ASSERT_TRUE(Write(4));
  EXPECT_TRUE(reader.ReadNew().empty());
  // A fresh full read from the start also stops at the junk: records 1, 2 and 3 only.
  EXPECT_EQ(camera_user::ReadFrames(m_Path.c_str()).size(), 3u);
}

}  // namespace

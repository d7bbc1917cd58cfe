#pragma once
// What camera-user writes for each picture: a fixed little-endian record head,
// then the '420f' planes with their rows packed (luma, then interleaved Cb/Cr).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace camera_user {

constexpr uint32_t kFrameMagic = 0x46554343;  // "CCUF"

struct SFrameHead {
  uint32_t magic;
  uint32_t width;
  uint32_t height;
  uint32_t bytes;        // of the planes that follow
  uint64_t hostTime;     // the frame's presentation time, host clock ns
  uint64_t arrivalTime;  // when it reached this process, host clock ns
};
static_assert(sizeof(SFrameHead) == 32, "record head is 32 bytes");

struct SFrame {
  SFrameHead head;
  std::vector<uint8_t> planes;
};

// A plane as it lies in a picture's memory: `rows` rows of `row` bytes, each
// `stride` bytes after the one before.
struct SPlaneRows {
  const uint8_t* base = nullptr;  // none: the plane is left out of the record
  size_t row = 0;
  size_t stride = 0;
  size_t rows = 0;
};

// Appends one record to a file descriptor, gathering the rows straight from the
// picture's memory rather than copying them: a packed picture takes one
// writev. The head's `bytes` is set here. False when the file took less.
bool WriteFrame(int fd, SFrameHead head, const SPlaneRows (&planes)[2]);

// Reads a file of records as it grows: each call gives the complete records
// written since the one before, up to the first incomplete one (which a later
// call gives once it is whole) or the first that is not a record (after which
// nothing more comes).
class CFrameReader {
 public:
  explicit CFrameReader(std::string path) : m_Path(std::move(path)) {}
  std::vector<SFrame> ReadNew();

 private:
  const std::string m_Path;
  long long m_Offset = 0;  // of the first record not yet given
};

// The records of a file, up to the first incomplete one.
std::vector<SFrame> ReadFrames(const char* path);

}  // namespace camera_user

#pragma once
// What camera-user writes for each picture: a fixed little-endian record head,
// then the '420f' planes with their rows packed (luma, then interleaved Cb/Cr).
#include <cstdint>
#include <cstdio>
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

// The records of a file, up to the first incomplete one.
std::vector<SFrame> ReadFrames(const char* path);

}  // namespace camera_user

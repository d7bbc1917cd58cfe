#pragma once
// The size and bitrate table of the frame-size codes.
#include <cstdint>
#include <map>

#include "Utils/VideoResolutionType.h"

struct SVideoResolution {
  int32_t width;
  int32_t height;
  int32_t minBitrate;  // kbit/s
  int32_t maxBitrate;  // kbit/s
};

class CVideoResolution {
 public:
  // The row of the code; codes without a row give the 720p row.
  static SVideoResolution forType(VideoResolutionType type);
  // The smallest code with exactly this size; none gives 720p.
  static VideoResolutionType TypeForResolution(int width, int height);
  // Fills the table; runs once at load, later calls change nothing.
  static void initialize();

 private:
  static std::map<VideoResolutionType, SVideoResolution>& Table();
};

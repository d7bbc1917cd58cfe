#pragma once
// Frame-size codes of the whole system and their size and bitrate table.
#include <cstdint>
#include <map>

enum VideoResolutionType : uint32_t {
  VideoResolutionTypeNone = 0,
  VideoResolutionType360p = 1,
  VideoResolutionType480p = 2,
  VideoResolutionType540p = 3,
  VideoResolutionType720p = 4,
  VideoResolutionType1080p = 5,
  VideoResolutionType2160p = 6,
  VideoResolutionType_count = 7,
};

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

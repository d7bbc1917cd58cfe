/*
 * Fills a map from frame-size code to width, height and bitrate range once, and looks rows up by
 * code or by exact size.
 */
#include "Utils/videoresolution.h"

#include <mutex>

namespace {
std::once_flag g_Filled;
// Filled while the library loads, so no first use from two threads can race the fill.
const bool g_FilledAtLoad = (CVideoResolution::initialize(), true);
}  // namespace

std::map<VideoResolutionType, SVideoResolution>& CVideoResolution::Table() {
  // A function-local static is built on its first call, so the fill at load time never touches an
  // unconstructed map.
  static std::map<VideoResolutionType, SVideoResolution> table;
  return table;
}

void CVideoResolution::initialize() {
  std::call_once(g_Filled, [] {
    auto& t = Table();
    t[VideoResolutionType360p] = {640, 360, 800, 1500};
    t[VideoResolutionType480p] = {848, 480, 2000, 2000};
    t[VideoResolutionType540p] = {960, 540, 2000, 2000};
    t[VideoResolutionType720p] = {1280, 720, 4000, 4000};
    t[VideoResolutionType1080p] = {1920, 1080, 6000, 6000};
    t[VideoResolutionType2160p] = {3840, 2160, 14000, 14000};
  });
}

SVideoResolution CVideoResolution::forType(VideoResolutionType type) {
  initialize();
  const auto& t = Table();
  auto it = t.find(type);
  // Unknown codes such as VideoResolutionTypeNone get the 720p row, 1280x720.
  return it != t.end() ? it->second : t.at(VideoResolutionType720p);
}

VideoResolutionType CVideoResolution::TypeForResolution(int width, int height) {
  initialize();
  // std::map walks codes in ascending order, so the first match is the smallest code; 1024x768
  // matches nothing and gives 720p.
  for (const auto& row : Table())
    if (row.second.width == width && row.second.height == height) return row.first;
  return VideoResolutionType720p;
}

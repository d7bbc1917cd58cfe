#pragma once
// Frame-size codes of the whole system, shared by the plug-ins and the camera
// extension; the codes cross process boundaries, so their values never change.
#include <cstdint>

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

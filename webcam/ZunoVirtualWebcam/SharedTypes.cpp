/*
 * Converts between frame-size codes, heights and pixel dimensions, and reads CFNumbers the way the
 * platform's integer accessors do. It also formats the texts of Errors.
 * VideoResolutionTypesFromArray joins the number reading with the raw-code check, so a list of
 * numbers becomes a list of codes.
 */
#include "webcam/ZunoVirtualWebcam/SharedTypes.h"

#include <cmath>

namespace zuno_webcam {

std::optional<VideoResolutionType> VideoResolutionTypeFromRawValue(uint32_t rawValue) {
  // A value equal to VideoResolutionType_count passes and is returned as _count. Only larger
  // values give no value.
  if (rawValue > VideoResolutionType_count) return std::nullopt;
  return static_cast<VideoResolutionType>(rawValue);
}

// Example: 720 gives VideoResolutionType720p, and 1000 gives VideoResolutionType_count.
VideoResolutionType VideoResolutionTypeFromHeight(int32_t height) {
  switch (height) {
    case 360: return VideoResolutionType360p;
    case 480: return VideoResolutionType480p;
    case 540: return VideoResolutionType540p;
    case 720: return VideoResolutionType720p;
    case 1080: return VideoResolutionType1080p;
    case 2160: return VideoResolutionType2160p;
    default: return VideoResolutionType_count;
  }
}

CMVideoDimensions getDimensions(VideoResolutionType type) {
  switch (type) {
    case VideoResolutionType360p: return {640, 360};
    case VideoResolutionType480p: return {848, 480};
    case VideoResolutionType540p: return {960, 540};
    case VideoResolutionType720p: return {1280, 720};
    case VideoResolutionType1080p: return {1920, 1080};
    case VideoResolutionType2160p: return {3840, 2160};
    default: return {0, 0};
  }
}

namespace {

int64_t TruncatedValue(CFNumberRef number) {
  // Floats are truncated toward zero, so -2.7 gives -2. Integers are read as 64-bit values.
  if (CFNumberIsFloatType(number)) {
    double d = 0;
    CFNumberGetValue(number, kCFNumberFloat64Type, &d);
    // Outside the 64-bit range (or NaN) nothing sensible remains; all ones.
    if (!(d > -9.2e18 && d < 9.2e18)) return -1;
    return static_cast<int64_t>(std::trunc(d));
  }
  int64_t v = 0;
  CFNumberGetValue(number, kCFNumberSInt64Type, &v);
  return v;
}

}  // namespace

uint32_t UnsignedIntValue(CFNumberRef number) { return static_cast<uint32_t>(TruncatedValue(number)); }
// The low 32 bits are kept first. A -1 from an out-of-range float becomes 4294967295 in
// UnsignedIntValue and -1 here.
int32_t IntValue(CFNumberRef number) { return static_cast<int32_t>(static_cast<uint32_t>(TruncatedValue(number))); }

std::vector<VideoResolutionType> VideoResolutionTypesFromArray(CFArrayRef numbers) {
  std::vector<VideoResolutionType> out;
  for (CFIndex i = 0; i < CFArrayGetCount(numbers); ++i) {
    auto n = static_cast<CFNumberRef>(CFArrayGetValueAtIndex(numbers, i));
    // Non-numbers are skipped rather than rejected.
    if (CFGetTypeID(n) != CFNumberGetTypeID()) continue;
    if (std::optional<VideoResolutionType> t = VideoResolutionTypeFromRawValue(UnsignedIntValue(n)))
      out.push_back(*t);
  }
  return out;
}

std::string Errors::description() const {
  return std::string(m_Case == RuntimeError ? "RuntimeError" : "UnknownPropertyError") + "(error: \"" + m_Error +
         "\")";
}

std::string Errors::localizedDescription() const {
  // m_Case prints as its number, so UnknownPropertyError reads "error 1".
  return "The operation couldn’t be completed. (ZunoVirtualWebcam.Errors error " + std::to_string(m_Case) + ".)";
}

}  // namespace zuno_webcam

#pragma once
// The extension's error type and its handling of the frame-size codes.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Utils/VideoResolutionType.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/media/CoreMedia.h"

namespace zuno_webcam {

using ::VideoResolutionType;

// No value for 8 and above.
std::optional<VideoResolutionType> VideoResolutionTypeFromRawValue(uint32_t rawValue);
// 7 for every height the table does not list.
VideoResolutionType VideoResolutionTypeFromHeight(int32_t height);
// 0 x 0 for None and _count; no fallback size.
CMVideoDimensions getDimensions(VideoResolutionType type);
// The codes of an array of numbers (each taken as an unsigned 32-bit value), in
// order; codes of 8 and above are skipped.
std::vector<VideoResolutionType> VideoResolutionTypesFromArray(CFArrayRef numbers);

// A number as the platform's unsignedIntValue / intValue give it: truncated toward
// zero, then cut to 32 bits.
uint32_t UnsignedIntValue(CFNumberRef number);
int32_t IntValue(CFNumberRef number);

// The extension's errors; no description of their own, so the localized one is
// the platform's generic text.
class Errors : public std::exception {
 public:
  enum ECase { RuntimeError = 0, UnknownPropertyError = 1 };
  Errors(ECase c, std::string error) : m_Case(c), m_Error(std::move(error)) {}
  ECase Case() const { return m_Case; }
  const std::string& error() const { return m_Error; }
  // "UnknownPropertyError(error: \"Error 4\")"
  std::string description() const;
  std::string localizedDescription() const;
  const char* what() const noexcept override { return m_Error.c_str(); }

 private:
  ECase m_Case;
  std::string m_Error;
};

}  // namespace zuno_webcam

#pragma once
// The tone the audio tests play into a hidden device, and what they measure of
// what a microphone gave back.
#include <cmath>
#include <cstddef>

#include "platform/cf/MacTypes.h"

namespace zunoaudio_test {

// 1 kHz at half scale, the right channel inverted: a pure function of the sample
// time, never exactly zero (a zero frame is silence).
inline Float32 Tone(Float64 sampleTime, int channel) {
  const double phase = (std::fmod(sampleTime, 48.0) + 0.25) / 48.0;
  return static_cast<Float32>((channel ? -0.5 : 0.5) * std::sin(2 * M_PI * phase));
}

struct SToneMeasure {
  size_t frames = 0;     // that carry sound
  double level = 0;      // RMS of the left channel
  double frequency = 0;  // Hz at 48 kHz, from the zero crossings within runs of sound
};

// Of interleaved stereo frames; silent frames (both channels zero) split the runs.
SToneMeasure MeasureTone(const Float32* frames, size_t count);

}  // namespace zunoaudio_test

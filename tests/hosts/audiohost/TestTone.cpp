/*
 * Measures interleaved stereo that a microphone gave back. Frames with both channels zero are
 * skipped and end a run of sound, and only the left channel feeds the level and the frequency.
 */
#include "tests/hosts/audiohost/TestTone.h"

namespace zunoaudio_test {

SToneMeasure MeasureTone(const Float32* frames, size_t count) {
  SToneMeasure m;
  double sumSquares = 0;
  size_t crossings = 0, pairs = 0;
  bool havePrevious = false;
  Float32 previous = 0;
  for (size_t i = 0; i < count; ++i) {
    const Float32 l = frames[2 * i], r = frames[2 * i + 1];
    if (l == 0 && r == 0) {
      havePrevious = false;
      continue;
    }
    sumSquares += double(l) * l;
    if (havePrevious) {
      crossings += (previous < 0) != (l < 0);
      ++pairs;
    }
    previous = l;
    havePrevious = true;
    ++m.frames;
  }
  if (m.frames) m.level = std::sqrt(sumSquares / static_cast<double>(m.frames));
  // Each cycle crosses zero twice, and pairs/48000 is the time the pairs span: 96 crossings over
  // 4800 pairs (0.1 s) give 48 cycles / 0.1 s = 480 Hz.
  if (pairs) m.frequency = static_cast<double>(crossings) / 2.0 / (static_cast<double>(pairs) / 48000.0);
  return m;
}

}  // namespace zunoaudio_test

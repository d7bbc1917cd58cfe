/*
 * Judges the records camera-user wrote against the source's numbered pattern, trims them to begin
 * at the source's first picture, and records and checks the microphone's tone. CSeen::Update reads
 * only the records added since its last call, judges each once and appends it, so
 * FromTheSourcesFirst can be run again on the growing list. RecordTone stamps its recording with
 * steady_clock nanoseconds so that CarriesTone can set that window against the pictures' arrival
 * times.
 */
#include "tests/system/ReceivedMedia.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "hosts/camera-user/WavFile.h"
#include "tests/platform/media/TestStreams.h"
#include "tests/system/SystemRun.h"

namespace e2e {

namespace {

// A record as a picture of the source's, if it is one.
SSeen Judge(const camera_user::SFrame& f) {
  SSeen s;
  s.hostTime = f.head.hostTime;
  s.arrivalTime = f.head.arrivalTime;
  // Only a 1280x720 picture whose planes are 1280*720*3/2 = 1382400 bytes (a full luma plane and
  // quarter-size chroma) is judged; any other keeps number -1 and psnr 0, below kLeastPsnr.
  if (f.head.width == kWidth && f.head.height == kHeight && f.planes.size() == kWidth * kHeight * 3 / 2) {
    const uint8_t* luma = f.planes.data();
    s.number = testing_media::ReadFrameNumber(luma, kWidth, kWidth, kHeight);
    // An unreadable number (-1) or one outside the 60-picture cycle gets no PSNR; for the rest,
    // the chroma planes begin right after the luma plane's kWidth*kHeight bytes.
    if (s.number >= 0 && s.number < kCycle)
      s.psnr = testing_media::Psnr(testing_media::Pattern(kWidth, kHeight, s.number), luma, kWidth,
                                   luma + kWidth * kHeight, kWidth);
  }
  return s;
}

}  // namespace

const std::vector<SSeen>& CSeen::Update() {
  for (const camera_user::SFrame& f : m_File.ReadNew()) m_Seen.push_back(Judge(f));
  return m_Seen;
}

std::vector<SSeen> FromTheSourcesFirst(const std::vector<SSeen>& seen) {
  // With no picture at kLeastPsnr or above, first is end() and the result is empty.
  const auto first = std::find_if(seen.begin(), seen.end(), [](const SSeen& s) { return s.psnr >= kLeastPsnr; });
  std::vector<SSeen> stream(first, seen.end());
  // Only the second picture is checked: PSNRs [10, 40, 12, 41] give [40, 12, 41], then [40, 41].
  if (stream.size() > 1 && stream[1].psnr < kLeastPsnr) stream.erase(stream.begin() + 1);
  return stream;
}

SRecording RecordTone(const CSystemRun& system, const std::string& wav, size_t frames, const std::string& source) {
  const auto hostNow = [] {
    return uint64_t(std::chrono::nanoseconds(std::chrono::steady_clock::now().time_since_epoch()).count());
  };
  SRecording recording;
  recording.from = hostNow();
  const int status = system.CameraUser({"--microphone", CSystemRun::MicrophoneUID(source), "--out", wav, "--frames",
                                        std::to_string(frames)})->ExitStatus();
  recording.to = hostNow();
  // A failed run keeps the default tone but still reports its time window.
  if (status != 0) return recording;
  const std::vector<float> samples = camera_user::ReadWav(wav.c_str());
  // Two samples make one frame, so the sample count is halved.
  recording.tone = zunoaudio_test::MeasureTone(samples.data(), samples.size() / 2);
  return recording;
}

::testing::AssertionResult CarriesTone(const SRecording& recording, const std::vector<SSeen>& pictures, size_t frames) {
  double heldUpNs = 0;  // waiting for a picture longer than its period
  for (size_t i = 1; i < pictures.size(); ++i) {
    // Per gap, only the time beyond one period counts, clipped to the recording: arrivals at 0 and
    // 100 ms with a 33.37 ms period give 66.6 ms held up.
    const uint64_t from = std::max(pictures[i - 1].arrivalTime + uint64_t(kPeriodNs), recording.from);
    const uint64_t to = std::min(pictures[i].arrivalTime, recording.to);
    if (from < to) heldUpNs += double(to - from);
  }
  // Nanoseconds become 48 kHz frames: 66.6 ms gives 3197 frames.
  const auto heldUp = size_t(heldUpNs * 48000 / 1e9);
  const zunoaudio_test::SToneMeasure& tone = recording.tone;
  if (tone.frames + heldUp < frames)
    return ::testing::AssertionFailure() << tone.frames << " frames of sound, " << heldUp << " held up";
  // Too little sound for its frequency only when the rest was held up.
  if (tone.frames >= 4800 && std::abs(tone.frequency - 1000.0) > 15.0)
    return ::testing::AssertionFailure() << tone.frequency << " Hz in " << tone.frames << " frames";
  return ::testing::AssertionSuccess();
}

}  // namespace e2e

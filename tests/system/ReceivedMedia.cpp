#include "tests/system/ReceivedMedia.h"

#include <algorithm>

#include "hosts/camera-user/WavFile.h"
#include "tests/platform/media/TestStreams.h"
#include "tests/system/SystemRun.h"

namespace e2e {

namespace {

// A record as a picture of the source's, if it is one.
SSeen Judge(const camera_user::SFrame& f) {
  SSeen s;
  s.hostTime = f.head.hostTime;
  if (f.head.width == kWidth && f.head.height == kHeight && f.planes.size() == kWidth * kHeight * 3 / 2) {
    const uint8_t* luma = f.planes.data();
    s.number = testing_media::ReadFrameNumber(luma, kWidth, kWidth, kHeight);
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
  const auto first = std::find_if(seen.begin(), seen.end(), [](const SSeen& s) { return s.psnr >= kLeastPsnr; });
  std::vector<SSeen> stream(first, seen.end());
  if (stream.size() > 1 && stream[1].psnr < kLeastPsnr) stream.erase(stream.begin() + 1);
  return stream;
}

zunoaudio_test::SToneMeasure RecordTone(const CSystemRun& system, const std::string& wav, size_t frames,
                                        const std::string& source) {
  if (system.CameraUser({"--microphone", CSystemRun::MicrophoneUID(source), "--out", wav, "--frames",
                         std::to_string(frames)})->ExitStatus() != 0)
    return {};
  const std::vector<float> samples = camera_user::ReadWav(wav.c_str());
  return zunoaudio_test::MeasureTone(samples.data(), samples.size() / 2);
}

}  // namespace e2e

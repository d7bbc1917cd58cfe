/*
 * Writes each picture a stream session delivers into the output folder and prints one line per
 * picture, and appends stereo audio blocks to a WAV file there. Video and audio use separate
 * mutexes, so the picture counter and the WAV writer each stay consistent across decoder threads.
 * WhenWritten should be called before pictures arrive. Its callback runs from inside OnVideoFrame,
 * on the picture whose count reaches the target.
 */
#include "tests/probe/ProbeStreamOutput.h"

#include "tests/probe/ProbePicture.h"
#include "tests/probe/ProbeText.h"

namespace probe {

void CProbeStreamOutput::WhenWritten(uint64_t pictures, std::function<void()> enough) {
  // The same lock as OnVideoFrame, so a picture cannot see the target and callback half set.
  base::CLockGuard lock(m_VideoMutex);
  m_Enough = pictures;
  m_OnEnough = std::move(enough);
}

void CProbeStreamOutput::OnVideoFrame(const std::string&, CVPixelBufferRef picture, int64_t mediaTime,
                                      int64_t hostTimeNs, int* drops) {
  *drops = 0;  // no device here to drop pictures
  base::CLockGuard lock(m_VideoMutex);
  // n is zero-based: the first picture is 0, and the counter then holds the number handled so far.
  const uint64_t n = m_Pictures++;
  const size_t width = CVPixelBufferGetWidth(picture);
  const size_t height = CVPixelBufferGetHeight(picture);
  QString line = QStringLiteral("picture n=%1 width=%2 height=%3 media_time=%4 host_ns=%5")
                     .arg(n)
                     .arg(width)
                     .arg(height)
                     .arg(mediaTime)
                     .arg(hostTimeNs);
  const bool png = m_PngEvery > 0;
  // With m_PngEvery 0 every picture is written as NV12. With 10, pictures 0, 10, 20 and so on are
  // written as PNG, and the others only get a line.
  if (!png || n % uint64_t(m_PngEvery) == 0) {
    const QString name = QStringLiteral("picture-%1-%2x%3.%4")
                             .arg(n, 6, 10, QLatin1Char('0'))
                             .arg(width)
                             .arg(height)
                             .arg(png ? QStringLiteral("png") : QStringLiteral("nv12"));
    const SNv12 packed = PackNv12(picture);
    const QString path = m_Folder + QLatin1Char('/') + name;
    const bool written = png ? WritePng(packed, path) : WriteNv12(packed, path);
    // The name is printed even when the write failed, so the line shows which file was meant.
    line += (written ? QStringLiteral(" file=") : QStringLiteral(" not_written=")) + name;
  }
  PrintLine(line);
  // Fires once, on the picture that makes the count equal m_Enough. With m_Enough left at 0 it
  // never fires, because n + 1 is at least 1. The callback runs with m_VideoMutex held.
  if (n + 1 == m_Enough && m_OnEnough) m_OnEnough();
}

void CProbeStreamOutput::OnAudioFrame(const std::string&, int64_t samplePosition, int64_t hostTime,
                                      uint64_t frameCount, const float* samples, uint64_t byteCount) {
  // Samples are 4-byte floats, so 480 frames in 3840 bytes give 2 channels. A frameCount of 0
  // yields 0 channels and the block is dropped.
  const uint64_t channels = frameCount ? byteCount / 4 / frameCount : 0;
  // Drops blocks whose byte count is not a whole number of frames of whole float samples.
  if (channels == 0 || channels * frameCount * 4 != byteCount) return;
  base::CLockGuard lock(m_AudioMutex);
  // The writer and its one "audio" line come from the first valid block, even if that block is not
  // stereo.
  if (!m_Wav) {
    m_Wav = std::make_unique<camera_user::CWavWriter>((m_Folder + QStringLiteral("/audio.wav")).toUtf8().constData());
    PrintLine(QStringLiteral("audio position=%1 host_ticks=%2 channels=%3 %4=audio.wav")
                  .arg(samplePosition)
                  .arg(hostTime)
                  .arg(channels)
                  .arg(m_Wav->ok() ? QStringLiteral("file") : QStringLiteral("not_written")));
  }
  // The file holds stereo: blocks of another channel count are left out.
  if (channels == 2) m_Wav->Append(samples, size_t(frameCount));
}

}  // namespace probe

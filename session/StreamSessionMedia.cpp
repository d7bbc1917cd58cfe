// The session's media path: media format and decoders, encoded frames in,
// decoded pictures and audio stamped on the host clock out, audio continuity,
// statistics texts, and the clock-sync samples.
#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/WriteLog.h"
#include "base/FmtTxt.h"
#include "base/WLogManager.h"
#include "decoder/VideoDecoderH264IOS.h"
#include "decoder/VideoDecoderH265IOS.h"
#include "session/FixedText.h"
#include "session/StreamSession.h"
#include "transport/ZvtpMessages.h"

namespace {

// A 128-bit integer from the compiler extension. Products of 64-bit stamps and 32-bit factors are
// formed in it so they can be range-checked before being narrowed.
__extension__ typedef __int128 Wide;

// Session ticks per second. For example, a rate numerator of 48000 gives 20 ticks per unit, and
// 30000 gives 32.
constexpr uint32_t kTicksPerSecond = 960000;

void LogText(const std::string& text, uint32_t level = 0) { utils::CWLogManager::Write(level, text.data(), text.size()); }

// Nanoseconds to milliseconds text: 1,500,000 ns gives 1.5.
QString Ms(long double ns) { return Fixed(ns * 1e-6L); }

// Media time stamp in session ticks; false when it leaves 64 bits.
bool ToTicks(uint64_t timestamp, uint32_t unitTicks, int64_t& ticks) {
  // For example, stamp 1000 at 20 ticks per unit gives 20000. Only a product above INT64_MAX
  // fails.
  const Wide v = Wide(timestamp) * unitTicks;
  if (v > std::numeric_limits<int64_t>::max()) return false;
  ticks = int64_t(v);
  return true;
}

}  // namespace

// --- media format and encoded frames ---------------------------------------

void QStreamSession::mediaReceiverOnConnect(uint32_t codec, uint32_t videoRateNumerator,
                                            uint32_t videoRateDenominator, uint32_t audioRateNumerator,
                                            uint32_t audioRateDenominator, uint8_t channels) {
  // Runs on the receive thread. The format is stored first so that a new media session or a
  // decoder restart can re-apply it later.
  SMediaFormat format{codec, videoRateNumerator, videoRateDenominator, audioRateNumerator, audioRateDenominator,
                      channels};
  {
    base::CLockGuard lock(m_FormatMutex);
    m_Format = format;
  }
  ApplyMediaFormat(format);
}

void QStreamSession::ApplyMediaFormat(const SMediaFormat& f) {
  // Logs every format received, before it is checked, refused ones included.
  LogText(FmtTxt("QStreamSession::mediaReceiverOnConnect: video_frame_rate=%0%/%1%, audio_sample_rate=%2%/%3%")
              .Arg(f.videoRateNumerator)
              .Arg(f.videoRateDenominator)
              .Arg(f.audioRateNumerator)
              .Arg(f.audioRateDenominator)
              .Str());
  // Tick factors are quotients of 960000 by the numerators, and block sizes and
  // thresholds quotients by the audio rate: formats that make any of them 0 have
  // no stream to decode.
  const bool refused = f.videoRateNumerator == 0 || f.videoRateNumerator > kTicksPerSecond ||
                       f.audioRateNumerator == 0 || f.audioRateNumerator > kTicksPerSecond ||
                       f.audioRateDenominator == 0 || f.channels == 0 ||
                       uint64_t(f.audioRateNumerator) < uint64_t(f.audioRateDenominator) * 250;
  if (refused) {
    LogText(FmtTxt("QStreamSession::mediaReceiverOnConnect: refused media format video_frame_rate=%0%/%1%, "
                   "audio_sample_rate=%2%/%3%, channels=%4%")
                .Arg(f.videoRateNumerator)
                .Arg(f.videoRateDenominator)
                .Arg(f.audioRateNumerator)
                .Arg(f.audioRateDenominator)
                .Arg(uint32_t(f.channels))
                .Str(),
            2);
    // Without decoders, the packet handlers skip Decode, so every packet is dropped until an
    // acceptable format is applied.
    ReleaseDecoders();
    return;
  }

  // Integer division. For example, a numerator of 30000 gives 32 ticks per unit, and a denominator
  // of 1001 gives 32032 ticks per frame.
  const uint32_t videoUnit = kTicksPerSecond / f.videoRateNumerator;
  {
    base::CLockGuard lock(m_VideoOutputMutex);
    m_VideoOutput.unitTicks = videoUnit;
    // Clamped to 32 bits, since a large denominator times the unit could exceed 0xFFFFFFFF.
    m_VideoOutput.frameTicks = uint32_t(std::min<uint64_t>(uint64_t(videoUnit) * f.videoRateDenominator, 0xFFFFFFFFu));
  }
  {
    base::CLockGuard lock(m_VideoMutex);
    m_VideoBytes.SetPeriod(f.videoRateNumerator);
    if (f.codec == zvtp::kCodecH265) {
      LogText("Video codec = H265");
      // The old decoder is released before the new one is built, both under m_VideoMutex, so a
      // packet never reaches a half-replaced decoder.
      m_VideoDecoder.reset();
      m_VideoDecoder = std::make_shared<CVideoDecoderH265IOS>(this, int(f.videoRateNumerator),
                                                              int(f.videoRateDenominator));
    } else if (f.codec == zvtp::kCodecH264) {
      LogText("Video codec = H264");
      m_VideoDecoder.reset();
      m_VideoDecoder = std::make_shared<CVideoDecoderH264IOS>(this, int(f.videoRateNumerator),
                                                              int(f.videoRateDenominator));
    } else {
      LogText("ERROR bad video format");
    }
  }
  const uint32_t audioUnit = kTicksPerSecond / f.audioRateNumerator;
  const uint32_t sampleTicks = uint32_t(std::min<uint64_t>(uint64_t(audioUnit) * f.audioRateDenominator, 0xFFFFFFFFu));
  // For example, at 48000/1 the tolerance is 192 samples (48000 / 250) and the jump threshold, set
  // just below, is 240 (48000 / 200).
  const uint32_t tolerance = uint32_t(f.audioRateNumerator / (uint64_t(f.audioRateDenominator) * 250));
  {
    base::CLockGuard lock(m_AudioOutputMutex);
    m_AudioOutput.unitTicks = audioUnit;
    m_AudioOutput.sampleTicks = sampleTicks;
    m_AudioOutput.channels = f.channels;
    m_AudioOutput.jumpThreshold = uint32_t(f.audioRateNumerator / (uint64_t(f.audioRateDenominator) * 200));
  }
  // The clock mapping gets the same sample tick length and tolerance that the audio callback uses.
  m_ClockMapping.SetAudioFormat(sampleTicks, tolerance);
  base::CLockGuard lock(m_AudioMutex);
  m_AudioDecoder.reset();
  // Replaced under m_AudioMutex, which mediaReceiverOnAudioPacket holds while decoding.
  m_AudioDecoder = std::make_shared<AudioDecoderAAC2PCMIOS>(this, int(f.audioRateNumerator),
                                                            int(f.audioRateDenominator), int(f.channels), m_IdUtf8);
}

void QStreamSession::mediaReceiverOnVideoPacket(const std::shared_ptr<CEncodedFrame>& frame, uint32_t mediaSessionId) {
  // The receive time is stamped before any format work, so the reported delays include the time
  // spent rebuilding decoders.
  frame->m_RecvHostTime = m_Clock.NowNs();
  // A new media session resets the expected times and clock mapping and rebuilds both decoders.
  // The 0xFFFFFFFF id only resets, with no rebuild.
  if (mediaSessionId != m_MediaSessionId.load()) {
    m_MediaSessionId = mediaSessionId;
    SetExpectedTimes(0);
    WriteLog(QStringLiteral("%1 Start session %2").arg(QStringLiteral("mediaReceiverOnVideoPacket")).arg(mediaSessionId),
             0);
    m_ClockMapping.Reset();
    if (mediaSessionId != 0xFFFFFFFF) {
      SMediaFormat format;
      {
        base::CLockGuard lock(m_FormatMutex);
        format = m_Format;
      }
      ApplyMediaFormat(format);
    }
  }
  // exchange(false) consumes one restart request. Both decoders are rebuilt from the stored format
  // here, on the receive thread, before this packet is decoded.
  if (m_DecoderRestart.exchange(false)) {
    SMediaFormat format;
    {
      base::CLockGuard lock(m_FormatMutex);
      format = m_Format;
    }
    ApplyMediaFormat(format);
  }
  base::CLockGuard lock(m_VideoMutex);
  // Every video packet is counted for the bitrate, whether or not a decoder exists.
  m_VideoBytes.Update(int64_t(frame->GetTimestamp()), frame->GetSize());
  if (m_VideoDecoder) m_VideoDecoder->Decode(frame);
}

void QStreamSession::mediaReceiverOnAudioPacket(const std::shared_ptr<CEncodedFrame>& frame, uint32_t mediaSessionId) {
  frame->m_RecvHostTime = m_Clock.NowNs();
  base::CLockGuard lock(m_AudioMutex);
  // Audio never starts a media session. A mismatched id is only logged, and the packet is still
  // decoded.
  const uint32_t current = m_MediaSessionId.load();
  if (mediaSessionId != current)
    WriteLog(QStringLiteral("%1 Wrong session %2").arg(QStringLiteral("mediaReceiverOnAudioPacket")).arg(current), 0);
  if (m_AudioDecoder) m_AudioDecoder->Decode(frame);
}

void QStreamSession::mediaReceiverOnDidFailWithError(const std::string&, int32_t code) {
  WriteLog(QStringLiteral("QStreamSession:%1 code(%2)").arg(QStringLiteral("mediaReceiverOnDidFailWithError")).arg(code),
           2);
}

void QStreamSession::mediaReceiverOnStatistics(SUDPReceiverStatistics&) {}

// --- video decoder ------------------------------------------------------------

void QStreamSession::videoDecoderOnStarted(int width, int height, int latency, int) {
  WriteLog(QStringLiteral("%1 width=%2 height=%3 latency=%4")
               .arg(QStringLiteral("videoDecoderOnStarted"))
               .arg(width)
               .arg(height)
               .arg(latency),
           0);
}

void QStreamSession::videoDecoderDidDropVideoFrame(uint64_t) {
  WriteLog(QStringLiteral("videoDecoderDidDropVideoFrame"), 0);
}

// Only sets a flag. The rebuild happens on the next video packet, away from the failing decoder's
// own thread.
void QStreamSession::videoDecoderFailed() {
  WriteLog(QStringLiteral("videoDecoderFailed"), 2);
  WriteLog(QStringLiteral("QStreamSession:%1 ************ Session reconnection due decoder failure ***************")
               .arg(QStringLiteral("videoDecoderFailed")),
           2);
  m_DecoderRestart = true;
}

void QStreamSession::videoDecoderDidDecodeVideoFrame(std::shared_ptr<IDecodedVideoFrame> frame,
                                                     SVideoDecoderBacklog* backlog) {
  const int64_t now = int64_t(m_Clock.NowNs());
  const int64_t recv = int64_t(frame->m_RecvHostTime);
  int64_t t = 0;
  {
    base::CLockGuard lock(m_VideoOutputMutex);
    SVideoOutput& v = m_VideoOutput;
    // A time stamp that leaves 64 bits of ticks cannot be placed: dropped.
    if (!ToTicks(frame->GetTimestamp(), v.unitTicks, t)) return;
    const int64_t e = v.expected;
    if (t < e) {
      // An overlap counts at most one frame. For example, expected 64064 and a stamp of 32032 at
      // 32032 ticks per frame add 32032.
      const uint64_t overlap = std::min<uint64_t>(uint64_t(e) - uint64_t(t), v.frameTicks);
      v.overlapTotal += overlap;
      WriteLog(QStringLiteral("%1 decoded timestamp=%2 last=%3 ")
                   .arg(QStringLiteral("videoDecoderDidDecodeVideoFrame"))
                   .arg(qlonglong(frame->GetTimestamp()))
                   .arg(e),
               0);
    }
    ++v.pictures;
    // Computed in unsigned arithmetic and cast back, so an overlap subtracts from the gap total.
    // For example, expected 32032 and a stamp of 64064 add 32032 ticks, about 33.4 ms.
    v.gapTotal += int64_t(uint64_t(t) - uint64_t(e));
    v.expected = int64_t(uint64_t(t) + v.frameTicks);
  }
  SClockMappingParams params;
  uint32_t tolerance = 0;
  // Until clock sync gives a mapping, pictures are counted but not delivered, and no statistics
  // are sent.
  if (!m_ClockMapping.GetParams(params, tolerance)) return;
  int64_t y = 0, h = 0;
  // The picture's tick is turned into a host tick and then into host nanoseconds. If either step
  // fails, the picture is not delivered.
  if (!params.HostTick(t, y) || !params.TickToNs(y, h)) return;

  int drops = 0;
  // Only pictures of the CDecodedVideoFrameIOS type carry a pixel buffer to hand on; others only
  // feed the statistics.
  if (auto* picture = dynamic_cast<CDecodedVideoFrameIOS*>(frame.get())) {
    if (m_FrameObserver) {
      // Latency is added as nanoseconds. For example, 200 ms moves the picture 200,000,000 ns
      // later.
      const int64_t presentation = h + int64_t(m_LatencyMs.load()) * 1000000;
      m_FrameObserver->OnVideoFrame(m_IdUtf8, picture->GetPixelBuffer(), t, presentation, &drops);
    }
  }

  const bool hevc = m_EncoderType.load() == 2;
  const uint64_t queue = backlog ? uint64_t(backlog->queued + backlog->decoding) : 0;
  QString text;
  {
    base::CLockGuard lock(m_VideoOutputMutex);
    SVideoOutput& v = m_VideoOutput;
    v.receiveDelay.Add(recv - h);
    v.decodeDelay.Add(now - recv);
    // QString::arg replaces every copy of the lowest marker, so both %8 receive the codec name.
    // Tick totals divided by 960 are milliseconds.
    text = QStringLiteral(
               "codec_type=%8\ntimestamp_sec=%1\nframe_host_time_sec=%2\nrecv_host_time_sec=%3\ndecode_host_time_sec=%"
               "4\n\nrecv_delay_msec: min=%5, max=%6, avg=%7\n%8_decode_delay_msec: min=%9, max=%10, "
               "avg=%11\ndecoder_queue=%12\n\nvalid_duration_sec=%13\ngap_duration_msec=%14, "
               "overlap_duration_msec=%15, drops=%16")
               .arg(Fixed((long double)t / kTicksPerSecond))
               .arg(Fixed((long double)h * 1e-9L))
               .arg(Fixed((long double)recv * 1e-9L))
               .arg(Fixed((long double)now * 1e-9L))
               .arg(Ms(v.receiveDelay.minimum))
               .arg(Ms(v.receiveDelay.maximum))
               .arg(Ms(v.receiveDelay.Average()))
               .arg(hevc ? QStringLiteral("H265") : QStringLiteral("H264"))
               .arg(Ms(v.decodeDelay.minimum))
               .arg(Ms(v.decodeDelay.maximum))
               .arg(Ms(v.decodeDelay.Average()))
               .arg(queue)
               .arg(Fixed((long double)v.frameTicks / kTicksPerSecond * v.pictures))
               .arg(Fixed((long double)v.gapTotal / 960))
               .arg(Fixed((long double)v.overlapTotal / 960))
               .arg(uint32_t(drops));
  }
  emit sessionVideoStats(m_Id, text);
}

// --- audio decoder ------------------------------------------------------------

void QStreamSession::audioDecoderOnStarted() { WriteLog(QStringLiteral("audioDecoderOnStarted"), 0); }

void QStreamSession::audioDecoderFailed(int code) {
  WriteLog(QStringLiteral("%1 code=%2").arg(QStringLiteral("audioDecoderFailed")).arg(code), 0);
}

void QStreamSession::StretchAudioSample(float* out, const float* in, size_t frames, size_t channels) {
  // Nothing to interpolate in an empty block; one frame is given twice.
  if (frames == 0) return;
  // The first frame is copied unchanged. Each frame j after it blends input j toward input j-1 by
  // j/frames, and the last input frame is repeated at the end. For example, 2 frames in give in0,
  // the midpoint of in0 and in1, then in1.
  std::memcpy(out, in, channels * sizeof(float));
  const float step = 1.0f / float(frames);
  for (size_t j = 1; j < frames; ++j) {
    const float w = float(j) * step;
    for (size_t c = 0; c < channels; ++c) {
      const float a = in[j * channels + c];
      out[j * channels + c] = a + (in[(j - 1) * channels + c] - a) * w;
    }
  }
  std::memcpy(out + frames * channels, in + (frames - 1) * channels, channels * sizeof(float));
}

void QStreamSession::DropAudioSample(float* out, size_t outFrames, const float* in, size_t channels) {
  if (outFrames == 0) return;
  // The first and last output frames are the first and last input frames. Each frame in between
  // blends input j toward input j+1 by j/(outFrames-1). For example, 4 frames in give in0, the
  // midpoint of in1 and in2, then in3.
  std::memcpy(out, in, channels * sizeof(float));
  const float step = outFrames > 1 ? 1.0f / float(outFrames - 1) : 0.0f;
  for (size_t j = 1; j + 1 < outFrames; ++j) {
    const float w = float(j) * step;
    for (size_t c = 0; c < channels; ++c) {
      const float a = in[j * channels + c];
      out[j * channels + c] = a + (in[(j + 1) * channels + c] - a) * w;
    }
  }
  std::memcpy(out + (outFrames - 1) * channels, in + outFrames * channels, channels * sizeof(float));
}

// Under m_AudioOutputMutex, each decoded block is checked against the expected stamp, placed
// against the clock-mapped target position, and stretched or shrunk by one frame when needed.
// Then, with the lock released, it goes to the observer.
void QStreamSession::audioDecoderDidDecodeAudioFrame(const std::shared_ptr<CDecodedAudioFrame>& frame) {
  const int64_t now = int64_t(m_Clock.NowNs());
  const int64_t recv = int64_t(frame->m_RecvHostTime);
  base::CUniqueLock lock(m_AudioOutputMutex);
  SAudioOutput& a = m_AudioOutput;
  const uint32_t t = a.sampleTicks;
  const uint32_t n = a.channels;
  if (n == 0 || t == 0) return;  // no media format yet
  const size_t bytes = frame->GetSize();
  // Samples are 4-byte floats. For example, 8192 bytes in 2 channels give 1024 frames, which at 20
  // ticks per sample span 20480 ticks.
  const uint64_t k = bytes / (uint64_t(n) * 4);
  int64_t j = 0;
  if (!ToTicks(frame->GetTimestamp(), a.unitTicks, j)) return;
  const int64_t l = a.expected;
  const Wide span = Wide(k) * t;
  // An overlapping block is dropped whole. The overlap it adds is capped at the block's own span.
  if (j < l) {
    const uint64_t o = uint64_t(std::min<Wide>(span, Wide(l) - j));
    a.overlapTotal += o;
    // Released before logging, so the log write never holds up the other users of the audio state.
    lock.Unlock();
    LogText(FmtTxt("audio_overlap_msec=%0%, sample_ticks=%1%, timestamp=%2%")
                .Arg(double(o) / 960)
                .Arg(t)
                .Arg(j)
                .Str());
    return;
  }
  const bool gap = j > l;
  // A gap is counted but the block is kept. The gap also forces a jump below, so the position
  // follows the target again.
  if (gap) {
    a.gapTotal += uint64_t(j) - uint64_t(l);
    LogText(FmtTxt("audio_gap_msec=%0%").Arg(double(uint64_t(j) - uint64_t(l)) / 960).Str());
  }
  // Clamped, so a block near the 64-bit limit cannot wrap the expected stamp negative.
  a.expected = int64_t(Wide(j) + span > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                                           : int64_t(Wide(j) + span));
  a.validFrames += k;

  SClockMappingParams params;
  uint32_t tolerance = 0;
  // Until clock sync gives a mapping, blocks are counted but not delivered, and no statistics are
  // sent.
  if (!m_ClockMapping.GetParams(params, tolerance)) return;
  int64_t y = 0, packetHost = 0;
  if (!params.HostTick(j, y) || !params.TickToNs(y, packetHost)) return;
  // target is the sample index at which this block should start on the host clock. r is how many
  // samples the output position lags behind it (positive) or runs ahead of it (negative).
  const int64_t target = y / int64_t(t);
  const int64_t r = int64_t(uint64_t(target) - uint64_t(a.position));

  const float* in = reinterpret_cast<const float*>(frame->GetData());
  const float* out = in;
  uint64_t outFrames = k;
  uint64_t outBytes = bytes;
  // A gap, or a drift beyond the jump threshold, moves the position straight to the target. For
  // example, with a threshold of 240, r = 300 jumps forward by 300 and adds it to forwardJumps.
  if (gap || uint64_t(r < 0 ? -Wide(r) : Wide(r)) > a.jumpThreshold) {
    if (r > 0)
      a.forwardJumps += r;
    else
      a.backwardJumps += r;
    a.position = target;
    a.stretchTolerance = tolerance;
    a.shrinkTolerance = tolerance;
  } else if (r > int64_t(a.stretchTolerance) && k >= 1) {
    // An empty block has nothing to stretch and one frame nothing to shrink:
    // they go out unchanged.
    a.stretchTolerance = 0;
    a.shrinkTolerance = tolerance;
    outFrames = k + 1;
    ++a.stretchCount;
  } else if (-r > int64_t(a.shrinkTolerance) && k >= 2) {
    // After a shrink, the shrink tolerance drops to 0, so shrinking goes on until r is no longer
    // negative. Only then does the last branch restore both tolerances.
    a.shrinkTolerance = 0;
    a.stretchTolerance = tolerance;
    ++a.shrinkCount;
    outFrames = k - 1;
  } else {
    a.stretchTolerance = tolerance;
    a.shrinkTolerance = tolerance;
  }
  if (outFrames != k) {
    const size_t need = size_t(outFrames * n);
    // m_Scratch grows only when needed. It is used only here on the audio decoder's thread, and it
    // starts at 2050 floats.
    if (m_Scratch.size() < need) m_Scratch.resize(need);
    if (outFrames == k + 1)
      StretchAudioSample(m_Scratch.data(), in, size_t(k), n);
    else
      DropAudioSample(m_Scratch.data(), size_t(outFrames), in, n);
    out = m_Scratch.data();
    outBytes = outFrames * n * 4;
  }
  // p0 is where this block starts in the output. The position then advances by the frames actually
  // sent, so a stretch or shrink moves r by one.
  const int64_t p0 = a.position;
  a.position = int64_t(uint64_t(p0) + outFrames);
  a.blockMin = std::min<int32_t>(a.blockMin, int32_t(outFrames));
  a.blockMax = std::max<int32_t>(a.blockMax, int32_t(outFrames));
  ++a.blockCount;
  a.blockSum += int64_t(outFrames);
  a.receiveDelay.Add(recv - packetHost);
  a.decodeDelay.Add(now - recv);
  // Read once, so the samplePosition given to the observer matches this block's statistics.
  const int latency = m_LatencyMs.load();
  QString text =
      QStringLiteral(
          "timestamp_sec=%1\npacket_host_time_sec=%2\nrecv_host_time_sec=%3\ndecode_host_time_sec=%4\n\nrecv_delay_"
          "msec: min=%5, max=%6, avg=%7\ndecode_delay_msec: min=%8, max=%9, avg=%10\n\nvalid_duration_sec=%11\ngap_"
          "duration_msec=%12, overlap_duration_msec=%13\n\npacket_samples: min=%14, max=%15, "
          "avg=%16\nlatency_reserve_msec=%17\n\ntarget_sample_offset=%18, tolerance_sample_offset=%19\nshrink_sample_"
          "count=%20, stretch_sample_count=%21\njump_samples: forward=%22, backward=%23")
          .arg(Fixed((long double)j / kTicksPerSecond))
          .arg(Fixed((long double)packetHost * 1e-9L))
          .arg(Fixed((long double)recv * 1e-9L))
          .arg(Fixed((long double)now * 1e-9L))
          .arg(Ms(a.receiveDelay.minimum))
          .arg(Ms(a.receiveDelay.maximum))
          .arg(Ms(a.receiveDelay.Average()))
          .arg(Ms(a.decodeDelay.minimum))
          .arg(Ms(a.decodeDelay.maximum))
          .arg(Ms(a.decodeDelay.Average()))
          .arg(Fixed((long double)t / kTicksPerSecond * a.validFrames))
          .arg(Fixed((long double)a.gapTotal / 960))
          .arg(Fixed((long double)a.overlapTotal / 960))
          .arg(a.blockMin)
          .arg(a.blockMax)
          .arg(Fixed((long double)a.blockSum / a.blockCount, 3))
          .arg(400)
          .arg(qlonglong(r))
          .arg(tolerance)
          .arg(a.shrinkCount)
          .arg(a.stretchCount)
          .arg(qlonglong(a.forwardJumps))
          .arg(qlonglong(-a.backwardJumps));
  // Released before the observer call, as IFrameObserver requires: no session mutex is held.
  lock.Unlock();

  int64_t hostNs = 0;
  // The block's first output tick is p0 times the sample ticks. It is range-checked in 128 bits
  // before being mapped to host nanoseconds.
  const Wide firstTick = Wide(p0) * t;
  if (m_FrameObserver && firstTick >= std::numeric_limits<int64_t>::min() &&
      firstTick <= std::numeric_limits<int64_t>::max() && params.TickToNs(int64_t(firstTick), hostNs)) {
    // Latency becomes 48 samples per millisecond. For example, 200 ms adds 9600 to the sample
    // position, while the host time is converted from nanoseconds to host-clock ticks.
    m_FrameObserver->OnAudioFrame(m_IdUtf8, p0 + int64_t(latency) * 48, m_Clock.NsToTicks(hostNs), outFrames, out,
                                  outBytes);
  }
  emit sessionAudioStats(m_Id, text);
}

// --- statistics -----------------------------------------------------------------

void QStreamSession::ResetDebugInfo() {
  // Only statistics are cleared. Expected stamps, output position, tolerances and tick factors are
  // kept, so the stream itself goes on unchanged.
  m_ClockMapping.ResetStatistics();
  {
    base::CLockGuard lock(m_VideoOutputMutex);
    SVideoOutput& v = m_VideoOutput;
    v.receiveDelay.Reset();
    v.decodeDelay.Reset();
    v.pictures = 0;
    v.gapTotal = 0;
    v.overlapTotal = 0;
  }
  base::CLockGuard lock(m_AudioOutputMutex);
  SAudioOutput& a = m_AudioOutput;
  a.receiveDelay.Reset();
  a.decodeDelay.Reset();
  // Sentinels chosen so that the first block after a reset sets both the minimum and the maximum.
  a.blockMin = 2147483647;
  a.blockMax = -2147483647 - 1;
  a.blockCount = 0;
  a.blockSum = 0;
  a.validFrames = 0;
  a.gapTotal = 0;
  a.overlapTotal = 0;
  a.stretchCount = a.shrinkCount = 0;
  a.forwardJumps = a.backwardJumps = 0;
}

// --- clock sync -------------------------------------------------------------------

void QStreamSession::onSynchroInputError(uint16_t, int32_t) {}

void QStreamSession::onSynchroInputDisconnected(uint16_t inputId) {
  qDebug() << "onSynchroInputDisconnected" << inputId;
  // Clears the mapping. Pictures and audio are then counted but not delivered until sync samples
  // rebuild it and GetParams succeeds again.
  m_ClockMapping.Reset();
}

void QStreamSession::onSynchroPacketReady(uint16_t, uint64_t cameraTime, const uint64_t& requestTime,
                                          const uint64_t& replyTime) {
  // Each sync reply is fed to the mapping together with the local time at which it is handled, and
  // the text it returns is sent on as sync statistics.
  const QString text = m_ClockMapping.AddSample(cameraTime, requestTime, replyTime, m_Clock.NowNs());
  emit sessionSyncStats(m_Id, text);
}

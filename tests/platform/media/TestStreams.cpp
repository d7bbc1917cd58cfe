/*
 * Makes encoded streams from generated pictures and helps feed them to VideoToolbox and check the
 * output. Pattern draws a picture that carries its frame number, and Encode runs those pictures
 * through libx264 or libx265 via libavcodec to get Annex B access units. SplitAnnexB underlies the
 * two reframing helpers and ParameterSets, whose sets Describe turns into a format description
 * that DecodeOne sends with each unit into a session. ReadFrameNumber and Psnr check decoded
 * pictures against Pattern, and both rely on BlockGeometry so the drawn and the read block
 * positions agree. EncodeAacTone produces AAC packets of a sine tone the same way.
 */
#include "tests/platform/media/TestStreams.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

// libx265 keeps some of its frame filter buffers past x265_encoder_close.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace testing_media {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Where the 8 frame-number blocks sit: the top-left corner of the row and the side of each square
// block.
struct SBlocks {
  int x0, y0, size;
};

SBlocks BlockGeometry(int width) {
  // For width 320: size = (240 - 16) / 8 = 28 and x0 = 48, so the blocks cover x 48..271 and y
  // 8..35, clear of the black bar (x < 40) and the white bar (x >= 280).
  int size = (width * 3 / 4 - 16) / 8;
  if (size > 32) size = 32;
  return {width / 8 + 8, 8, size};
}

// Rounds to the nearest integer and clamps to 0..255, so overshooting filter or conversion values
// saturate instead of wrapping.
uint8_t Clip(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Sends one frame (or the flush) and collects what comes out.
void Pump(AVCodecContext* ctx, AVFrame* frame, const std::function<void(AVPacket*)>& take) {
  // A null frame switches the encoder to draining; the loop then empties it, ending on the first
  // nonzero receive result (more input needed or end of stream).
  if (avcodec_send_frame(ctx, frame) < 0) Fail("encoder refused a frame");
  AVPacket* pkt = av_packet_alloc();
  while (avcodec_receive_packet(ctx, pkt) == 0) {
    // `take` must copy what it needs, because the same packet is unreferenced and reused for the
    // next receive.
    take(pkt);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
}

}  // namespace

SPicture Pattern(int width, int height, int n) {
  SPicture p;
  p.width = width;
  p.height = height;
  p.y.resize(static_cast<size_t>(width) * height);
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  p.cb.resize(static_cast<size_t>(cw) * ch);
  p.cr.resize(p.cb.size());
  const SBlocks b = BlockGeometry(width);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Base luma is a horizontal sine (period 97 pixels, moving 4 pixels per frame) times a
      // vertical cosine (period 71), so values stay within 68..188.
      double v = 128 + 60 * std::sin(2 * kPi * (x + 4 * n) / 97.0) * std::cos(2 * kPi * y / 71.0);
      if (x < width / 8) v = 0;
      if (x >= width - width / 8) v = 255;
      if (y >= b.y0 && y < b.y0 + b.size && x >= b.x0 && x < b.x0 + 8 * b.size) {
        // Leftmost block is the most significant bit; e.g. n = 5 makes blocks 5, 6 and 7 read 230,
        // 25, 230 and the rest 25.
        const int bit = 7 - (x - b.x0) / b.size;
        v = ((n >> bit) & 1) ? 230 : 25;
      }
      p.y[static_cast<size_t>(y) * width + x] = Clip(v);
    }
  }
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      // Chroma is held at 128 over both bars and over the block area widened by one luma pixel on
      // each side, so those regions carry no colour.
      const bool neutral = 2 * x < width / 8 || 2 * x >= width - width / 8 ||
                           (2 * y >= b.y0 - 1 && 2 * y < b.y0 + b.size + 1 && 2 * x >= b.x0 - 1 && 2 * x < b.x0 + 8 * b.size + 1);
      const size_t i = static_cast<size_t>(y) * cw + x;
      p.cb[i] = neutral ? 128 : Clip(128 + 40 * std::sin(2 * kPi * (x + 2 * n) / 53.0));
      p.cr[i] = neutral ? 128 : Clip(128 + 40 * std::cos(2 * kPi * (y + n) / 61.0));
    }
  }
  return p;
}

// Height is not used; only the block row near the top is read.
int ReadFrameNumber(const uint8_t* luma, size_t stride, int width, int) {
  const SBlocks b = BlockGeometry(width);
  int n = 0;
  for (int bit = 0; bit < 8; ++bit) {
    // Averages the middle half of each block (inset by a quarter of its side), e.g. a 14 x 14
    // window for side 28, so compression artefacts at block edges do not sway the bit.
    const int x0 = b.x0 + bit * b.size + b.size / 4, y0 = b.y0 + b.size / 4;
    long sum = 0, count = 0;
    for (int y = y0; y < y0 + b.size / 2; ++y)
      for (int x = x0; x < x0 + b.size / 2; ++x, ++count) sum += luma[static_cast<size_t>(y) * stride + x];
    // Bits are shifted in most significant first, matching the order Pattern draws them; a mean
    // above 128 counts as 1.
    n = (n << 1) | (sum / count > 128 ? 1 : 0);
  }
  return n;
}

std::vector<SAccessUnit> Encode(const std::string& encoder, int width, int height, int count,
                                const std::string& profile, bool tenBit, int bFrames) {
  av_log_set_level(AV_LOG_ERROR);  // no encoder statistics in test output
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
  if (!codec) Fail("no encoder " + encoder);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = tenBit ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
  // One tick per frame at 30000/1001 fps, the same units DecodeOne turns back into
  // 1001/30000-second steps.
  ctx->time_base = AVRational{1001, 30000};
  ctx->framerate = AVRational{30000, 1001};
  // Limited range, matching the full-to-limited conversion done in `put` below.
  ctx->color_range = AVCOL_RANGE_MPEG;
  ctx->gop_size = 15;
  ctx->max_b_frames = bFrames;
  ctx->thread_count = 1;
  av_opt_set(ctx->priv_data, "crf", "18", 0);
  if (!profile.empty()) av_opt_set(ctx->priv_data, "profile", profile.c_str(), 0);
  if (encoder == "libx264") {
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    // Equal keyint and min-keyint with scenecut=0 give a key frame exactly every 15 frames;
    // b-adapt=0 keeps the B-frame count fixed instead of chosen per scene.
    av_opt_set(ctx->priv_data, "x264-params", "keyint=15:min-keyint=15:scenecut=0:b-adapt=0", 0);
  } else {
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    // No thread pool: libx265's own threads are not instrumented for TSan.
    const std::string params = "keyint=15:min-keyint=15:scenecut=0:b-adapt=0:open-gop=0:log-level=error:frame-threads=1:pools=none"
                               ":bframes=" + std::to_string(bFrames);
    av_opt_set(ctx->priv_data, "x265-params", params.c_str(), 0);
  }
  // An encoder that cannot take the profile or bit depth fails here, and the empty result tells
  // callers the stream cannot be made.
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return {};
  }
  std::vector<SAccessUnit> out;
  const auto take = [&out](AVPacket* pkt) {
    // Copies the packet bytes, since the packet is unreferenced right after this returns.
    out.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), pkt->pts, (pkt->flags & AV_PKT_FLAG_KEY) != 0});
  };
  AVFrame* frame = av_frame_alloc();
  frame->width = width;
  frame->height = height;
  frame->format = ctx->pix_fmt;
  frame->color_range = AVCOL_RANGE_MPEG;
  av_frame_get_buffer(frame, 0);
  for (int n = 0; n < count; ++n) {
    // The encoder may still hold the previous frame's buffer; this gives a writable one before it
    // is overwritten.
    av_frame_make_writable(frame);
    const SPicture p = Pattern(width, height, n);
    // The encoder takes limited range.
    const auto put = [&](int plane, int w, int h, const std::vector<uint8_t>& src, bool luma) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const double v = src[static_cast<size_t>(y) * w + x];
          // Maps full range to limited range: luma 0..255 becomes 16..235, chroma keeps 128 at 128
          // and spans about 16..240.
          const double l = luma ? 16 + v * 219 / 255 : 128 + (v - 128) * 224 / 255;
          // Ten-bit samples are the 8-bit level times 4, e.g. luma 235 becomes 940, written as
          // 16-bit little-endian values.
          if (tenBit)
            reinterpret_cast<uint16_t*>(frame->data[plane] + y * frame->linesize[plane])[x] =
                static_cast<uint16_t>(std::lround(l * 4));
          else
            frame->data[plane][y * frame->linesize[plane] + x] = Clip(l);
        }
    };
    put(0, width, height, p.y, true);
    put(1, (width + 1) / 2, (height + 1) / 2, p.cb, false);
    put(2, (width + 1) / 2, (height + 1) / 2, p.cr, false);
    frame->pts = n;
    Pump(ctx, frame, take);
  }
  // Flushes the frames the encoder holds back for reordering.
  Pump(ctx, nullptr, take);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& au) {
  std::vector<std::vector<uint8_t>> units;
  // start = SIZE_MAX means no start code seen yet, so bytes before the first start code are
  // dropped.
  size_t i = 0, start = SIZE_MAX;
  while (i + 3 <= au.size()) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t end = i;
        while (end > start && au[end - 1] == 0) --end;
        units.emplace_back(au.begin() + static_cast<long>(start), au.begin() + static_cast<long>(end));
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  // The last unit runs to the end of the buffer with no trimming.
  if (start != SIZE_MAX) units.emplace_back(au.begin() + static_cast<long>(start), au.end());
  return units;
}

std::vector<uint8_t> ToLengthPrefixed(const std::vector<uint8_t>& au) {
  std::vector<uint8_t> out;
  for (const auto& u : SplitAnnexB(au)) {
    // Big-endian length, e.g. a 300-byte unit gets 00 00 01 2C in front.
    const uint32_t n = static_cast<uint32_t>(u.size());
    out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n)});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

std::vector<uint8_t> WithFourByteStartCodes(const std::vector<uint8_t>& au) {
  std::vector<uint8_t> out;
  for (const auto& u : SplitAnnexB(au)) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

Units ParameterSets(const std::vector<uint8_t>& au, bool hevc) {
  Units sets(hevc ? 3 : 2);
  for (const auto& u : SplitAnnexB(au)) {
    if (u.empty()) continue;
    // H.264 keeps the type in the low 5 bits of the first byte (0x67 gives 7), HEVC in bits 1..6
    // (0x42 gives 33).
    const int type = hevc ? (u[0] >> 1) & 0x3F : u[0] & 0x1F;
    // A set seen twice keeps its last copy; a set never seen stays an empty vector.
    if (hevc && type >= 32 && type <= 34) sets[static_cast<size_t>(type - 32)] = u;
    if (!hevc && (type == 7 || type == 8)) sets[static_cast<size_t>(type - 7)] = u;
  }
  return sets;
}

OSStatus Describe(bool hevc, const Units& sets, CMFormatDescriptionRef* out, int nalUnitHeaderLength) {
  std::vector<const uint8_t*> p;
  std::vector<size_t> n;
  for (const auto& x : sets) {
    p.push_back(x.data());
    n.push_back(x.size());
  }
  // nalUnitHeaderLength is the size of each sample's length prefix; the default of 4 matches
  // ToLengthPrefixed.
  return hevc ? CMVideoFormatDescriptionCreateFromHEVCParameterSets(nullptr, sets.size(), p.data(), n.data(),
                                                                     nalUnitHeaderLength, nullptr, out)
              : CMVideoFormatDescriptionCreateFromH264ParameterSets(nullptr, sets.size(), p.data(), n.data(),
                                                                     nalUnitHeaderLength, out);
}

OSStatus DecodeOne(VTDecompressionSessionRef session, CMFormatDescriptionRef desc, const std::vector<uint8_t>& payload,
                   int64_t pts, uintptr_t refCon) {
  std::vector<uint8_t> bytes(payload);
  bytes.shrink_to_fit();
  CMBlockBufferRef block = nullptr;
  // The block borrows the vector's memory (kCFAllocatorNull frees nothing), so it stays valid only
  // while `bytes` lives in this call.
  if (CMBlockBufferCreateWithMemoryBlock(nullptr, bytes.data(), bytes.size(), kCFAllocatorNull, nullptr, 0, bytes.size(),
                                         0, &block) != 0)
    Fail("no block buffer");
  // Only the presentation time is set, e.g. frame 3 becomes 3003/30000 s; duration and decode time
  // are left invalid.
  const CMSampleTimingInfo timing = {kCMTimeInvalid, CMTimeMake(pts * 1001, 30000), kCMTimeInvalid};
  const size_t size = bytes.size();
  CMSampleBufferRef sample = nullptr;
  if (CMSampleBufferCreate(nullptr, block, true, nullptr, nullptr, desc, 1, 1, &timing, 1, &size, &sample) != 0)
    Fail("no sample buffer");
  // The refCon goes through as the frame reference the output callback receives, letting tests
  // match each output to its input.
  const OSStatus st = VTDecompressionSessionDecodeFrame(session, sample, 0, reinterpret_cast<void*>(refCon), nullptr);
  CFRelease(block);
  CFRelease(sample);
  return st;
}

double Psnr(const SPicture& want, const uint8_t* luma, size_t lumaStride, const uint8_t* chroma, size_t chromaStride) {
  double sum = 0;
  size_t count = 0;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x, ++count) {
      const double d = double(want.y[static_cast<size_t>(y) * want.width + x]) - luma[y * lumaStride + x];
      sum += d * d;
    }
  const int cw = (want.width + 1) / 2, ch = (want.height + 1) / 2;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x, count += 2) {
      // The '420f' chroma plane interleaves Cb and Cr, so each chroma position adds two samples to
      // the count.
      const double db = double(want.cb[static_cast<size_t>(y) * cw + x]) - chroma[y * chromaStride + 2 * x];
      const double dr = double(want.cr[static_cast<size_t>(y) * cw + x]) - chroma[y * chromaStride + 2 * x + 1];
      sum += db * db + dr * dr;
    }
  const double mse = sum / static_cast<double>(count);
  // Identical pictures give mean squared error 0, reported as 99 dB; otherwise e.g. mse 10 gives
  // about 38.1 dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<std::vector<uint8_t>> EncodeAacTone(int rate, int channels, double frequency,
                                                const std::vector<double>& amplitudes, int packets) {
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = rate;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&ctx->ch_layout, channels);
  // 64 kbit/s per channel.
  ctx->bit_rate = 64000 * channels;
  ctx->profile = FF_PROFILE_AAC_LOW;
  if (avcodec_open2(ctx, codec, nullptr) < 0) Fail("aac encoder did not open");
  std::vector<std::vector<uint8_t>> out;
  const auto take = [&out](AVPacket* pkt) { out.emplace_back(pkt->data, pkt->data + pkt->size); };
  AVFrame* frame = av_frame_alloc();
  frame->nb_samples = ctx->frame_size;
  frame->format = ctx->sample_fmt;
  av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
  frame->sample_rate = rate;
  av_frame_get_buffer(frame, 0);
  int64_t t = 0;
  // Stops once `packets` packets have come out or after packets + 8 frames, whichever comes first,
  // so packets the encoder holds back early still get produced.
  for (int p = 0; static_cast<int>(out.size()) < packets && p < packets + 8; ++p) {
    av_frame_make_writable(frame);
    for (int c = 0; c < channels; ++c) {
      auto* s = reinterpret_cast<float*>(frame->data[c]);
      for (int i = 0; i < frame->nb_samples; ++i)
        s[i] = static_cast<float>(amplitudes[static_cast<size_t>(c)] * std::sin(2 * kPi * frequency * double(t + i) / rate));
    }
    frame->pts = t;
    t += frame->nb_samples;
    Pump(ctx, frame, take);
  }
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  // Cuts to at most `packets`, since one frame can bring more packets than were still needed.
  out.resize(std::min(out.size(), static_cast<size_t>(packets)));
  return out;
}

}  // namespace testing_media

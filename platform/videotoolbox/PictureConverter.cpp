/*
 * Turns a decoded frame into a full-range NV12 pixel buffer taken from its own pool. Convert first
 * copies a hardware frame into the reused m_Download frame, takes a buffer of the frame's size
 * from m_Pool, locks it and hands its two planes to Scale. Scale writes 8-bit planar 4:2:0 or NV12
 * input row by row with the range-expanding loops. Every other format goes through a libswscale
 * context kept in m_Sws, which is rebuilt only when the size, format or range recorded in m_Key
 * changes.
 */
#include "platform/videotoolbox/PictureConverter.h"

#include <cstring>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/videotoolbox/RangeExpand.h"
#include "platform/videotoolbox/VideoToolbox.h"

namespace vt {
namespace {

// The full-range aliases say their range by name; swscale wants it said apart.
AVPixelFormat WithoutRangeAlias(AVPixelFormat f, bool& fullRange) {
  // Only the four J aliases set fullRange; any other format leaves the caller's value, taken from
  // the frame's colour range, as it stands.
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    default: return f;
  }
}

// The ranges must be set before the context is initialised: a context made for
// equal ranges copies planes unchanged.
SwsContext* NewContext(int width, int height, AVPixelFormat src, bool fullRange) {
  SwsContext* c = sws_alloc_context();
  if (!c) return nullptr;
  av_opt_set_int(c, "srcw", width, 0);
  av_opt_set_int(c, "srch", height, 0);
  av_opt_set_int(c, "src_format", src, 0);
  av_opt_set_int(c, "dstw", width, 0);
  av_opt_set_int(c, "dsth", height, 0);
  av_opt_set_int(c, "dst_format", AV_PIX_FMT_NV12, 0);
  // Limited range (the default of these streams) is stretched to full range.
  av_opt_set_int(c, "src_range", fullRange ? 1 : 0, 0);
  // The output is always full range, so with src_range 1 swscale only changes layout and bit
  // depth.
  av_opt_set_int(c, "dst_range", 1, 0);
  av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0);
  // On failure the context is freed here, so callers only ever see a usable context or null.
  if (sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return nullptr;
  }
  return c;
}

template <typename T>
T* Row(T* base, int stride, int y) {
  // Widening y before the multiply keeps y × stride from overflowing int on tall pictures with
  // wide rows.
  return base + static_cast<ptrdiff_t>(y) * stride;
}

}  // namespace

CPictureConverter::~CPictureConverter() {
  sws_freeContext(m_Sws);
  av_frame_free(&m_Download);
}

bool CPictureConverter::Scale(const AVFrame& frame, uint8_t* const planes[2], const int strides[2]) {
  // The frame's colour range decides unless the format is a J alias, which forces full range.
  bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat src = WithoutRangeAlias(static_cast<AVPixelFormat>(frame.format), fullRange);
  // 8-bit 4:2:0, what software decoding and VAAPI give: own loops.
  const size_t width = static_cast<size_t>(frame.width), chromaWidth = (width + 1) / 2;
  const int chromaRows = (frame.height + 1) / 2;
  if (src == AV_PIX_FMT_YUV420P || src == AV_PIX_FMT_NV12) {
    for (int y = 0; y < frame.height; ++y) {
      if (fullRange)
        std::memcpy(Row(planes[0], strides[0], y), Row(frame.data[0], frame.linesize[0], y), width);
      else
        ExpandLuma(Row(frame.data[0], frame.linesize[0], y), Row(planes[0], strides[0], y), width);
    }
    // NV12 chroma is already interleaved, so each of its rows is one run of 2 × chromaWidth bytes,
    // copied or expanded whole.
    for (int y = 0; y < chromaRows; ++y) {
      uint8_t* dst = Row(planes[1], strides[1], y);
      // Planar cb and cr rows are merged into one NV12 row, and expanded only when the source is
      // limited range.
      if (src == AV_PIX_FMT_YUV420P)
        InterleaveChroma(Row(frame.data[1], frame.linesize[1], y), Row(frame.data[2], frame.linesize[2], y), dst,
                         chromaWidth, !fullRange);
      else if (fullRange)
        std::memcpy(dst, Row(frame.data[1], frame.linesize[1], y), 2 * chromaWidth);
      else
        ExpandChroma(Row(frame.data[1], frame.linesize[1], y), dst, 2 * chromaWidth);
    }
    return true;
  }
  // Anything else (other bit depths and chroma formats) through libswscale.
  if (!m_Sws || m_Key.width != frame.width || m_Key.height != frame.height || m_Key.format != src ||
      m_Key.fullRange != fullRange) {
    sws_freeContext(m_Sws);
    m_Sws = NewContext(frame.width, frame.height, src, fullRange);
    m_Key = {frame.width, frame.height, src, fullRange};
  }
  // Because a null m_Sws forces a rebuild, a failed context is tried again on the next frame
  // rather than remembered.
  if (!m_Sws) return false;
  // NV12 has two planes; the unused slots of swscale's four-plane arrays stay null and zero.
  uint8_t* dst[4] = {planes[0], planes[1], nullptr, nullptr};
  const int dstStrides[4] = {strides[0], strides[1], 0, 0};
  // Success means every row of the picture came out.
  return sws_scale(m_Sws, frame.data, frame.linesize, 0, frame.height, dst, dstStrides) == frame.height;
}

CVPixelBufferRef CPictureConverter::Convert(const AVFrame& frame, OSStatus& status) {
  const AVFrame* source = &frame;
  if (frame.hw_frames_ctx) {
    // The download frame is allocated on the first hardware picture and reused after that.
    if (!m_Download && !(m_Download = av_frame_alloc())) {
      status = kVTAllocationFailedErr;
      return nullptr;
    }
    // Unreferencing drops the previous picture's buffers before the transfer fills the frame
    // again.
    av_frame_unref(m_Download);
    // The transfer copies pixels only; copying the properties brings over the colour range that
    // Scale reads.
    if (av_hwframe_transfer_data(m_Download, &frame, 0) < 0 || av_frame_copy_props(m_Download, &frame) < 0) {
      status = kVTVideoDecoderMalfunctionErr;
      return nullptr;
    }
    source = m_Download;
  }
  // The size comes from source, which is the downloaded frame for hardware pictures.
  CVPixelBufferRef pb = m_Pool.Take(static_cast<size_t>(source->width), static_cast<size_t>(source->height));
  if (!pb) {
    status = kVTAllocationFailedErr;
    return nullptr;
  }
  // The buffer stays locked only while Scale writes; it is unlocked whether or not Scale
  // succeeded.
  CVPixelBufferLockBaseAddress(pb, 0);
  uint8_t* const planes[2] = {static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pb, 0)),
                              static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pb, 1))};
  const int strides[2] = {static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(pb, 0)),
                          static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(pb, 1))};
  const bool ok = Scale(*source, planes, strides);
  CVPixelBufferUnlockBaseAddress(pb, 0);
  if (!ok) {
    // On failure the pool buffer is released here, and the caller gets null with the status set.
    CVPixelBufferRelease(pb);
    status = kVTVideoDecoderMalfunctionErr;
    return nullptr;
  }
  status = 0;
  return pb;
}

}  // namespace vt

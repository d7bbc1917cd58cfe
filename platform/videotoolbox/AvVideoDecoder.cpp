#include "platform/videotoolbox/AvVideoDecoder.h"

#include <cstring>
#include <string>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "platform/videotoolbox/VideoToolbox.h"

namespace vt {
namespace {

// Largest reordering either standard allows.
constexpr int64_t kMaxReorder = 16;

AVPixelFormat PickVaapi(AVCodecContext*, const AVPixelFormat* formats) {
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == AV_PIX_FMT_VAAPI) return *f;
  return AV_PIX_FMT_NONE;  // hardware was required
}

AVBufferRef* OpenVaapi(const std::string& node) {
  AVBufferRef* device = nullptr;
  return av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) == 0 ? device : nullptr;
}

// The first DRM render node a VAAPI device opens on, empty when none does. Sought
// once per process: each node that fails costs time and a line on standard error.
const std::string& VaapiRenderNode() {
  static const std::string node = [] {
    for (int minor = 128; minor < 136; ++minor) {
      const std::string path = "/dev/dri/renderD" + std::to_string(minor);
      AVBufferRef* device = OpenVaapi(path);
      if (!device) continue;
      av_buffer_unref(&device);
      return path;
    }
    return std::string();
  }();
  return node;
}

// A VAAPI device on that node, for one decoder.
AVBufferRef* OpenRenderNode() {
  const std::string& node = VaapiRenderNode();
  return node.empty() ? nullptr : OpenVaapi(node);
}

bool CodecHasVaapi(const AVCodec* codec) {
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* c = avcodec_get_hw_config(codec, i);
    if (!c) return false;
    if (c->device_type == AV_HWDEVICE_TYPE_VAAPI && (c->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) return true;
  }
}

const AVCodec* FindDecoder(CMVideoCodecType codec) {
  return avcodec_find_decoder(codec == kCMVideoCodecType_HEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
}

}  // namespace

bool CAvVideoDecoder::HardwareAvailable(CMVideoCodecType codec) {
  const AVCodec* decoder = FindDecoder(codec);
  return decoder && CodecHasVaapi(decoder) && !VaapiRenderNode().empty();
}

std::unique_ptr<CAvVideoDecoder> CAvVideoDecoder::Open(const opaqueCMFormatDescription& format, bool hardware,
                                                       OSStatus& status) {
  status = kVTCouldNotFindVideoDecoderErr;
  const AVCodec* codec = FindDecoder(format.codec);
  if (!codec) return nullptr;
  std::unique_ptr<CAvVideoDecoder> d(new CAvVideoDecoder());
  if (hardware && (!CodecHasVaapi(codec) || !(d->m_Device = OpenRenderNode()))) return nullptr;
  status = kVTAllocationFailedErr;
  d->m_Context = avcodec_alloc_context3(codec);
  d->m_Packet = av_packet_alloc();
  d->m_Frame = av_frame_alloc();
  if (!d->m_Context || !d->m_Packet || !d->m_Frame) return nullptr;
  AVCodecContext* c = d->m_Context;
  // The NAL units arrive with 4-byte lengths, which the configuration record says.
  c->extradata = static_cast<uint8_t*>(av_mallocz(format.decoderConfig.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!c->extradata) return nullptr;
  std::memcpy(c->extradata, format.decoderConfig.data(), format.decoderConfig.size());
  c->extradata_size = static_cast<int>(format.decoderConfig.size());
  // Slice threads add no delay; frame threads would hold back a picture per thread.
  c->thread_type = FF_THREAD_SLICE;
  c->thread_count = 0;
  if (d->m_Device) {
    c->hw_device_ctx = av_buffer_ref(d->m_Device);
    c->get_format = PickVaapi;
  }
  if (avcodec_open2(c, codec, nullptr) < 0) {
    status = kVTCouldNotFindVideoDecoderErr;
    return nullptr;
  }
  d->m_MaxDelay = kMaxReorder + (c->active_thread_type == FF_THREAD_FRAME ? c->thread_count : 0) + 2;
  status = 0;
  return d;
}

CAvVideoDecoder::~CAvVideoDecoder() {
  avcodec_free_context(&m_Context);
  av_buffer_unref(&m_Device);
  av_packet_free(&m_Packet);
  av_frame_free(&m_Frame);
}

OSStatus CAvVideoDecoder::Decode(const uint8_t* data, size_t size, const SFrameInfo& info, const Output& output) {
  const int64_t sequence = m_NextSequence++;
  OSStatus status = 0;
  // libavcodec reads past the end of its input: give it a padded copy.
  if (size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE || av_new_packet(m_Packet, static_cast<int>(size)) < 0) {
    status = kVTAllocationFailedErr;
  } else {
    std::memcpy(m_Packet->data, data, size);
    m_Packet->pts = sequence;
    m_Pending.emplace(sequence, info);
    const int ret = avcodec_send_packet(m_Context, m_Packet);
    av_packet_unref(m_Packet);
    if (ret < 0) {
      status = ret == AVERROR_INVALIDDATA ? kVTVideoDecoderBadDataErr : kVTVideoDecoderMalfunctionErr;
      m_Pending.erase(sequence);
    }
  }
  if (status != 0) output(status, nullptr, info);
  Receive(output);
  ExpireBefore(sequence - m_MaxDelay, output);
  return status;
}

void CAvVideoDecoder::Drain(const Output& output) {
  if (avcodec_send_packet(m_Context, nullptr) == 0) Receive(output);
  ExpireBefore(m_NextSequence, output);
}

void CAvVideoDecoder::Receive(const Output& output) {
  // Errors here belong to frames already counted in; their outputs come when
  // they expire.
  while (avcodec_receive_frame(m_Context, m_Frame) == 0) {
    Deliver(*m_Frame, output);
    av_frame_unref(m_Frame);
  }
}

void CAvVideoDecoder::Deliver(const AVFrame& frame, const Output& output) {
  const int64_t sequence = frame.pts != AV_NOPTS_VALUE ? frame.pts : frame.best_effort_timestamp;
  const auto it = m_Pending.find(sequence);
  if (it == m_Pending.end()) return;  // a second picture from one access unit
  const SFrameInfo info = it->second;
  m_Pending.erase(it);
  OSStatus status = 0;
  CVPixelBufferRef picture = m_Converter.Convert(frame, status);
  output(status, picture, info);
  CVPixelBufferRelease(picture);
}

void CAvVideoDecoder::ExpireBefore(int64_t sequence, const Output& output) {
  while (!m_Pending.empty() && m_Pending.begin()->first < sequence) {
    const SFrameInfo info = m_Pending.begin()->second;
    m_Pending.erase(m_Pending.begin());
    output(kVTVideoDecoderBadDataErr, nullptr, info);
  }
}

}  // namespace vt

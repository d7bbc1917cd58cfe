/*
 * Runs a single-threaded libavcodec H.264 decoder on a thread the constructor starts, decoding one
 * access unit per picture slot between two steady-clock instants and summing the thread CPU time
 * spent in the decode calls. Units are reused in turn by slot number. Result and the destructor
 * both join the thread, so Result blocks until the last slot has passed and m_Result is read only
 * after Run has written it.
 */
#include "bench/system/PacedDecode.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cstring>

#include "bench/BenchStats.h"

namespace bench {

namespace {

// Sends one access unit and takes every picture it lets out; -1 on an error.
int DecodeUnit(AVCodecContext* context, AVPacket* packet, AVFrame* frame, const std::vector<uint8_t>& unit) {
  if (av_new_packet(packet, int(unit.size())) < 0) return -1;
  std::memcpy(packet->data, unit.data(), unit.size());
  const int sent = avcodec_send_packet(context, packet);
  av_packet_unref(packet);
  if (sent < 0) return -1;
  int pictures = 0;
  // Drains every picture this unit released; any non-zero return ends the loop.
  while (avcodec_receive_frame(context, frame) == 0) {
    ++pictures;
    av_frame_unref(frame);
  }
  return pictures;
}

}  // namespace

CPacedDecode::CPacedDecode(const std::vector<testing_media::SAccessUnit>& units, int64_t fromNs, int64_t toNs,
                           double pictureNs)
    : m_Thread(&CPacedDecode::Run, this, std::cref(units), fromNs, toNs, pictureNs) {}

CPacedDecode::~CPacedDecode() {
  if (m_Thread.joinable()) m_Thread.join();
}

SPacedDecode CPacedDecode::Result() {
  if (m_Thread.joinable()) m_Thread.join();
  return m_Result;
}

void CPacedDecode::Run(const std::vector<testing_media::SAccessUnit>& units, int64_t fromNs, int64_t toNs,
                       double pictureNs) {
  AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (context && packet && frame && !units.empty()) {
    context->thread_count = 1;
    if (avcodec_open2(context, context->codec, nullptr) == 0) {
      int64_t pictures = 0, cpuNs = 0;
      for (int64_t n = 0;; ++n) {
        // Slot n is due at fromNs plus n times pictureNs: at 29.97 pictures a second, slot 3 falls
        // 100.1 ms after fromNs.
        const int64_t at = fromNs + int64_t(double(n) * pictureNs);
        if (at >= toNs) break;
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at)));
        const uint64_t before = ThreadCpuNs();
        const int out = DecodeUnit(context, packet, frame, units[size_t(n) % units.size()].data);
        cpuNs += int64_t(ThreadCpuNs() - before);
        if (out < 0) {
          // A failed unit discards the count, so the result reads as not decodable.
          pictures = 0;
          break;
        }
        pictures += out;
      }
      m_Result = {pictures > 0 ? cpuNs : 0, pictures};
    }
  }
  // Reached on every path, including failed allocation or opening.
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}

}  // namespace bench

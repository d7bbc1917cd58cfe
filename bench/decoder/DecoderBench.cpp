// Cost of the decoders as the session uses them: 1080p frames queued, rewritten
// and decoded on the decoder thread, pictures handed to an observer; and one
// tick of the placeholder animation (frame decode and '420f' conversion).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "decoder/Animation.h"
#include "decoder/VideoDecoderH264IOS.h"
#include "decoder/VideoDecoderH265IOS.h"
#include "resources/AnimationEncoder.h"
#include "tests/platform/media/TestStreams.h"

namespace {

using testing_media::SAccessUnit;
constexpr int kFrames = 120;

class CCounter : public IVideoDecoderObserver {
 public:
  void videoDecoderOnStarted(int, int, int, int) override {}
  void videoDecoderDidDecodeVideoFrame(std::shared_ptr<IDecodedVideoFrame>, SVideoDecoderBacklog*) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Pictures;
    m_Changed.notify_all();
  }
  void videoDecoderDidDropVideoFrame(uint64_t) override {}
  void videoDecoderFailed() override {}

  // Waits until all but the pictures a decoder can hold back have come.
  void WaitFor(int64_t pictures) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_Pictures >= pictures; });
  }
  int64_t Pictures() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Pictures;
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  int64_t m_Pictures = 0;
};

const std::vector<SAccessUnit>& Stream(const std::string& encoder) {
  static std::map<std::string, std::vector<SAccessUnit>> streams;
  auto it = streams.find(encoder);
  if (it == streams.end()) {
    std::vector<SAccessUnit> units = testing_media::Encode(encoder, 1920, 1080, kFrames);
    // A 4-byte start code before every unit, as H.264 sources send them.
    if (encoder == "libx264")
      for (SAccessUnit& u : units) u.data = testing_media::WithFourByteStartCodes(u.data);
    it = streams.emplace(encoder, std::move(units)).first;
  }
  return it->second;
}

template <typename Decoder>
void BM_Decoder1080p(benchmark::State& state, const std::string& encoder) {
  const std::vector<SAccessUnit>& units = Stream(encoder);
  CCounter counter;
  int64_t expected = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::shared_ptr<CEncodedFrame>> frames;  // fresh payloads: the rewrite is in place
    for (const SAccessUnit& u : units)
      frames.push_back(std::make_shared<CEncodedFrame>(static_cast<uint64_t>(u.pts) * 1001,
                                                       std::make_shared<std::vector<uint8_t>>(u.data), u.key));
    state.ResumeTiming();
    Decoder decoder(&counter, 30000, 1001);
    for (const auto& f : frames) decoder.Decode(f);
    expected += static_cast<int64_t>(units.size());
    counter.WaitFor(expected - 4);
  }  // the destructor's invalidation hands on the rest
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(counter.Pictures()), benchmark::Counter::kIsRate);
}

void BM_DecoderH264_1080p(benchmark::State& state) { BM_Decoder1080p<CVideoDecoderH264IOS>(state, "libx264"); }
void BM_DecoderH265_1080p(benchmark::State& state) { BM_Decoder1080p<CVideoDecoderH265IOS>(state, "libx265"); }
BENCHMARK(BM_DecoderH264_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecoderH265_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnimationTick1080p(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> pictures;
  for (uint32_t f = 0; f < animation::kAnimationFrames; f += 24)
    pictures.push_back(animation::RenderAnimationFrame(1920, 1080, f, animation::kAnimationFrames));
  const std::vector<uint8_t> file = animation::EncodeAnimation(1920, 1080, pictures);
  std::vector<uint8_t> work(1920 * 1080 * 2), luma(1920 * 1080), chroma(1920 * 540);
  uint32_t tick = 0;
  for (auto _ : state) {
    if (!AnimationDecodeFrame(work.data(), work.size(), 1920 * 2, tick++, file.data(), file.size()))
      state.SkipWithError("decode failed");
    AnimationFrameToBiPlanar(work.data(), 1920 * 2, luma.data(), 1920, chroma.data(), 1920, 1920, 1080);
    benchmark::DoNotOptimize(chroma.data());
  }
}
BENCHMARK(BM_AnimationTick1080p)->Unit(benchmark::kMicrosecond);

}  // namespace

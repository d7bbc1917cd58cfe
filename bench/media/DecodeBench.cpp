// Decoding speed of 1080p H.264 and HEVC through decompression sessions, '420f'
// conversion included. Each stream is also written to $TMPDIR (the label names
// the file) so that `ffmpeg -benchmark -threads 1 -i <file> -f null -` can
// decode the very same bytes for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/videotoolbox/VideoToolbox.h"
#include "tests/platform/media/TestStreams.h"

namespace {

using namespace testing_media;

constexpr int kFrames = 120;

struct SStream {
  std::vector<std::vector<uint8_t>> units;  // length-prefixed, decode order
  CMFormatDescriptionRef format = nullptr;
  std::string file;
};

const SStream& Stream(const std::string& encoder) {
  static std::map<std::string, SStream> streams;
  SStream& s = streams[encoder];
  if (s.format) return s;
  const bool hevc = encoder == "libx265";
  const char* tmp = std::getenv("TMPDIR");
  s.file = std::string(tmp ? tmp : "/tmp") + "/zuno_bench_1080p." + (hevc ? "hevc" : "h264");
  FILE* f = std::fopen(s.file.c_str(), "wb");
  const std::vector<SAccessUnit> aus = Encode(encoder, 1920, 1080, kFrames);
  for (const SAccessUnit& au : aus) {
    if (f) std::fwrite(au.data.data(), 1, au.data.size(), f);
    s.units.push_back(ToLengthPrefixed(au.data));
  }
  if (f) std::fclose(f);
  Describe(hevc, ParameterSets(aus.at(0).data, hevc), &s.format);
  return s;
}

void Count(void* frames, void*, OSStatus status, VTDecodeInfoFlags, CVImageBufferRef picture, CMTime, CMTime) {
  if (status == 0 && picture) ++*static_cast<int64_t*>(frames);
}

void BM_Decode1080p(benchmark::State& state, const std::string& encoder) {
  const SStream& s = Stream(encoder);
  int64_t pictures = 0;
  const VTDecompressionOutputCallbackRecord cb = {&Count, &pictures};
  for (auto _ : state) {
    VTDecompressionSessionRef session = nullptr;
    VTDecompressionSessionCreate(nullptr, s.format, nullptr, nullptr, &cb, &session);
    for (const auto& u : s.units) DecodeOne(session, s.format, u, 0, 0);
    VTDecompressionSessionInvalidate(session);
    CFRelease(session);
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
  state.SetLabel(s.file);
}

BENCHMARK_CAPTURE(BM_Decode1080p, h264, std::string("libx264"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode1080p, hevc, std::string("libx265"))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

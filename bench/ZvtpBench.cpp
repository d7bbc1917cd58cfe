// Reassembly of a video stream on one core: datagrams of 1400-byte fragments go
// through the receive logic (parse, sequence extension, packet bookkeeping, frame
// assembly, output pass, ageing) until every frame is ready. The copy benchmark
// moves the same payload bytes with memcpy alone, the floor of any reassembly.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "tests/transport/ZvtpCraft.h"
#include "transport/ZvtpReceiverCore.h"

namespace {

// Payload per fragment: a 20000-byte frame splits into 14 full fragments and one of 400, a
// 200000-byte frame into 142 full and one of 1200.
constexpr size_t kFragmentData = 1400;

// Appends the low `width` bytes of value, lowest first, dropping higher bytes: PutLE(out, 0x0102,
// 2) appends 0x02 then 0x01.
void PutLE(std::vector<uint8_t>& out, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Datagrams in send order, and the payload total the throughput counters use, headers excluded.
struct Stream {
  std::vector<std::vector<uint8_t>> datagrams;
  size_t payloadBytes = 0;
};

// `frames` frames of `frameSize` bytes, each a head and tails, one per datagram.
Stream MakeStream(size_t frames, size_t frameSize) {
  Stream stream;
  std::vector<uint8_t> session{0x04, 16};
  PutLE(session, 0, 4);
  PutLE(session, 1, 4);
  PutLE(session, 0, 8);
  stream.datagrams.push_back(session);
  // Both counters run on across frames, so every datagram gets the next packet number.
  uint64_t packet = 0, fragment = 0;
  const std::vector<uint8_t> data(frameSize, 0x5A);
  for (size_t f = 0; f < frames; ++f) {
    for (size_t offset = 0; offset < frameSize; offset += kFragmentData) {
      const size_t n = std::min(kFragmentData, frameSize - offset);
      std::vector<uint8_t> d;
      if (offset == 0) {
        d.push_back(0x80 | 0x60 | 9);  // head, four-byte frame size, two-byte size form
        PutLE(d, packet++, 4);
        // The two-byte length counts the bytes after it: frame index (4), time (8), frame size
        // (4), fragment number (4) and the payload.
        PutLE(d, 4 + 8 + 4 + 4 + n, 2);
        PutLE(d, f, 4);
        PutLE(d, f * 3000, 8);
        PutLE(d, frameSize, 4);
        PutLE(d, fragment++, 4);
      } else {
        d.push_back(0x80 | 10);
        PutLE(d, packet++, 4);
        // Tail length: fragment number (4) plus payload.
        PutLE(d, 4 + n, 2);
        PutLE(d, fragment++, 4);
      }
      d.insert(d.end(), data.begin() + offset, data.begin() + offset + n);
      stream.datagrams.push_back(d);
    }
    stream.payloadBytes += frameSize;
  }
  return stream;
}

// Every callback does nothing; the core only needs a host to report to.
class Host : public CZvtpReceiverCore::IHost {
 public:
  void ZvtpUnknownCodec() override {}
  void ZvtpAccepted(uint32_t, const zvtp::SAccept&) override {}
  void ZvtpSendAcceptReply() override {}
};

void BM_Reassembly(benchmark::State& state) {
  // 64 frames of 20000 bytes give 961 datagrams with the session one; of 200000 bytes, 9153.
  const Stream stream = MakeStream(64, static_cast<size_t>(state.range(0)));
  const SUDPReceiverConfig config = zvtp_craft::ConfigForLatency(100);
  Host host;
  zvtp::CDatagramWriter control;
  std::vector<CFrameReassembler::Handover> audio, video;
  for (auto _ : state) {
    std::atomic<bool> accepted{true};
    // A fresh core each iteration, so every pass reassembles the whole stream from empty state,
    // construction included in the timing.
    CZvtpReceiverCore core("bench", config, &host, &accepted, 0);
    int64_t nowNs = 0;
    size_t n = 0;
    for (const auto& d : stream.datagrams) {
      core.ParseDatagram(d.data(), d.size(), nowNs);
      // The clock advances 1 ms per round; 961 datagrams give 19 rounds, leaving the last 11
      // datagrams for the pass after the loop.
      if (++n % 50 == 0) {  // one receive round per 50 datagrams
        nowNs += 1000000;
        core.OutputFrames(nowNs);
        core.BuildControl(control, nowNs);
        core.AgeOut(nowNs);
        core.TakeReady(&audio, &video);
      }
    }
    // Picks up frames completed after the last full round.
    core.OutputFrames(nowNs);
    core.TakeReady(&audio, &video);
    // All 64 frames must come out as video, or the figures would not be of a complete reassembly.
    if (video.size() != 64) state.SkipWithError("frames missing");
    video.clear();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.payloadBytes));
  // kIsRate divides by elapsed time, giving payload gigabits per second.
  state.counters["Gbit/s"] = benchmark::Counter(double(state.iterations()) * double(stream.payloadBytes) * 8e-9,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Reassembly)->Arg(20000)->Arg(200000);

void BM_PlainCopy(benchmark::State& state) {
  const size_t frameSize = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> source(frameSize, 0x5A);
  std::vector<uint8_t> frame(frameSize);
  for (auto _ : state) {
    // The same 64 frames in the same 1400-byte pieces the fragments carry, so only the
    // per-datagram work differs.
    for (int f = 0; f < 64; ++f) {
      for (size_t offset = 0; offset < frameSize; offset += kFragmentData)
        std::memcpy(frame.data() + offset, source.data() + offset, std::min(kFragmentData, frameSize - offset));
      benchmark::DoNotOptimize(frame.data());
      // Keeps the compiler from folding the 64 identical copies into one.
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 64 * int64_t(frameSize));
  state.counters["Gbit/s"] =
      benchmark::Counter(double(state.iterations()) * 64 * double(frameSize) * 8e-9, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainCopy)->Arg(20000)->Arg(200000);

}  // namespace

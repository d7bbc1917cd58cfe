// The loopback ring, one IO cycle through the driver's function table and one
// cycle through a client's shared ring, next to a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ZunoAudio/Log.h"
#include "ZunoAudio/PlugInInterface.h"
#include "platform/coreaudio/ClientRings.h"
#include "platform/cf/CoreFoundation.h"

namespace {

constexpr UInt32 kFrames = 512;
constexpr size_t kBytes = kFrames * 2 * sizeof(Float32);

void QuietLog(int, const char*) {}

AudioServerPlugInIOCycleInfo CycleAt(UInt64 counter, Float64 time) {
  AudioServerPlugInIOCycleInfo c{};
  c.mIOCycleCounter = counter;
  c.mInputTime = {time, 0, 1.0, kAudioTimeStampSampleTimeValid};
  c.mOutputTime = {time, 0, 1.0, kAudioTimeStampSampleTimeValid};
  return c;
}

// Baseline: the bytes one cycle moves, copied twice (in and out), as the ring does.
void BM_Memcpy(benchmark::State& state) {
  std::vector<Float32> in(kFrames * 2, 0.5f), ring(kFrames * 2), out(kFrames * 2);
  for (auto _ : state) {
    std::memcpy(ring.data(), in.data(), kBytes);
    std::memcpy(out.data(), ring.data(), kBytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Memcpy);

void BM_RingWriteRead(benchmark::State& state) {
  utils::SetLogHook(&QuietLog);
  CRingBuffer ring(0);
  std::vector<Float32> in(kFrames * 2, 0.5f), out(kFrames * 2);
  UInt64 cycle = 0;
  for (auto _ : state) {
    ++cycle;
    const auto c = CycleAt(cycle, static_cast<Float64>(cycle * kFrames));
    ring.Write(kFrames, &c, in.data());
    UInt32 tooOld, notYet;
    SInt64 distance;
    ring.Read(kFrames, static_cast<SInt64>(cycle * kFrames), out.data(), &tooOld, &notYet, &distance);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_RingWriteRead);

// One cycle of a pair: write-mix into the hidden device, read-input from the microphone.
void BM_IoCycle(benchmark::State& state) {
  utils::SetLogHook(&QuietLog);
  AudioServerPlugInDriverRef driver = CPlugInInterface::Create();
  AudioServerPlugInDriverInterface& table = **driver;
  table.Initialize(driver, nullptr);
  CFMutableDictionaryRef create =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(create, CFSTR("cmd"), CFSTR("create_device"));
  CFDictionarySetValue(create, CFSTR("name"), CFSTR("Bench"));
  CFDictionarySetValue(create, CFSTR("uuid"), CFSTR("B1"));
  const AudioObjectPropertyAddress cmdc{FourCC("cmdc"), kAudioObjectPropertyScopeGlobal, 0};
  table.SetPropertyData(driver, 1, 0, &cmdc, 0, nullptr, sizeof create, &create);
  CFRelease(create);
  const AudioServerPlugInClientInfo client{1, 1, 1, nullptr};
  table.AddDeviceClient(driver, 2, &client);
  table.AddDeviceClient(driver, 4, &client);
  std::vector<Float32> in(kFrames * 2, 0.5f), out(kFrames * 2);
  UInt64 cycle = 0;
  for (auto _ : state) {
    ++cycle;
    const auto c = CycleAt(cycle, static_cast<Float64>(cycle * kFrames));
    table.DoIOOperation(driver, 4, 5, 1, kAudioServerPlugInIOOperationWriteMix, kFrames, &c, in.data(), nullptr);
    table.DoIOOperation(driver, 2, 3, 1, kAudioServerPlugInIOOperationReadInput, kFrames, &c, out.data(), nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
  table.Release(driver);
}
BENCHMARK(BM_IoCycle);

// One cycle between the host and a client's procedure: the host writes it into
// the shared ring and wakes the client, the client reads it back out.
void BM_ClientRingCycle(benchmark::State& state) {
  std::unique_ptr<audiohost::CClientRings> rings = audiohost::CClientRings::Create();
  audiohost::CRingWriter writer(rings->ToClient());
  audiohost::CRingReader reader(rings->ToClient());
  std::vector<Float32> in(kFrames * 2, 0.5f), out(kFrames * 2);
  UInt64 cycle = 0;
  for (auto _ : state) {
    ++cycle;
    audiohost::SCycle* slot = writer.Next();
    slot->sampleTime = static_cast<Float64>(cycle * kFrames);
    slot->frames = kFrames;
    std::memcpy(slot->data, in.data(), kBytes);
    writer.Publish();
    rings->Wake();
    audiohost::SCycleTime time;
    const Float32* data = reader.Peek(&time);
    std::memcpy(out.data(), data, time.frames * 2 * sizeof(Float32));
    reader.Pop();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_ClientRingCycle);

}  // namespace

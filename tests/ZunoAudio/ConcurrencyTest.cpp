// Commands, clients, IO and property reads from several threads at once, with a
// host that reads the announced property back from inside the announcement.
#include <atomic>
#include <thread>

#include "DriverFixture.h"

namespace zuno_audio_test {
namespace {

// Global because the host callback gets only the host ref and no driver. It is set before
// Initialize and is atomic because any thread that triggers an announcement reads it.
std::atomic<AudioServerPlugInDriverRef> g_Driver{nullptr};
// Counts each announced address that was read back from inside the callback. The test expects at
// least one.
std::atomic<int> g_Reentered{0};

// Reads what was announced, as a host does, without leaving the call.
OSStatus ReenteringPropertiesChanged(AudioServerPlugInHostRef, AudioObjectID objectID, UInt32 count,
                                     const AudioObjectPropertyAddress* addresses) {
  AudioServerPlugInDriverRef driver = g_Driver;
  for (UInt32 i = 0; i < count; ++i) {
    UInt32 size = 0, used = 0;
    // An address whose size query fails is skipped and not counted. Otherwise the data is read
    // into a buffer 8 bytes larger than the reported size.
    if ((**driver).GetPropertyDataSize(driver, objectID, 0, &addresses[i], 0, nullptr, &size) != 0) continue;
    std::vector<unsigned char> data(size + 8);
    (**driver).GetPropertyData(driver, objectID, 0, &addresses[i], 0, nullptr, size, &used, data.data());
    ++g_Reentered;
  }
  return 0;
}

TEST(DriverThreads, CommandsClientsIoAndReadsTogether) {
  CLogCapture log;  // keeps syslog quiet
  // Static, so the interface that Initialize receives stays valid for the whole test. Only the
  // property-changed entry is filled in.
  static const AudioServerPlugInHostInterface host{&ReenteringPropertiesChanged, nullptr};
  AudioServerPlugInDriverRef driver = CPlugInInterface::Create();
  g_Driver = driver;
  AudioServerPlugInDriverInterface& table = **driver;
  ASSERT_EQ(table.Initialize(driver, &host), 0);

  std::atomic<bool> done{false};
  // Reads up to 16 IDs from the plug-in object and turns bytes into IDs. For example, used = 12
  // gives 3 IDs. The status is ignored, so a failed read leaves used at 0 and yields an empty
  // list.
  auto deviceIDs = [&] {
    const AudioObjectPropertyAddress list{kAudioPlugInPropertyDeviceList, kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectID ids[16] = {};
    UInt32 used = 0;
    table.GetPropertyData(driver, 1, 0, &list, 0, nullptr, sizeof ids, &used, ids);
    return std::vector<AudioObjectID>(ids, ids + used / 4);
  };

  std::thread commands([&] {
    for (int i = 0; i < 200; ++i) {
      // The UUID alternates between U1 and U2, so the same UUID is created again and again. Even i
      // uses U2 and odd i uses U1.
      auto create = MakeCreateDeviceCommand("Cam", i % 2 ? "U1" : "U2", {4});
      CFDictionaryRef ref = create.get();
      const AudioObjectPropertyAddress cmdc{FourCC("cmdc"), kAudioObjectPropertyScopeGlobal, 0};
      table.SetPropertyData(driver, 1, 0, &cmdc, 0, nullptr, 8, &ref);
      // For i = 4, 14, 24, … this destroys U1. For i = 9, 19, 29, … it destroys all devices. So
      // devices disappear while the other threads are using them.
      if (i % 5 == 4) {
        auto destroy = i % 10 == 9 ? MakeDestroyAllDevicesCommand() : MakeDestroyDeviceCommand("U1");
        ref = destroy.get();
        table.SetPropertyData(driver, 1, 0, &cmdc, 0, nullptr, 8, &ref);
      }
    }
    // The IO and read threads loop until all 200 iterations of commands have been sent.
    done = true;
  });

  // Each client runs a full add, start, write-mix, read-input, stop and remove sequence on every
  // listed device. It ignores all return codes because the device may already be gone.
  auto io = [&](UInt32 client) {
    // Room for 256 frames of two Float32 channels.
    std::vector<Float32> buffer(256 * 2);
    const AudioServerPlugInClientInfo info{client, 1, 1, nullptr};
    UInt64 cycle = 0;
    while (!done) {
      for (AudioObjectID id : deviceIDs()) {
        table.AddDeviceClient(driver, id, &info);
        table.StartIO(driver, id, client);
        ++cycle;
        // The cycle counter and both sample times advance together. For example, cycle 3 gives
        // times of 768.
        const auto c = Cycle(cycle, cycle * 256.0, cycle * 256.0);
        Float64 sample;
        UInt64 hostTime, seed;
        table.GetZeroTimeStamp(driver, id, client, &sample, &hostTime, &seed);
        table.BeginIOOperation(driver, id, client, kAudioServerPlugInIOOperationWriteMix, 256, &c);
        table.DoIOOperation(driver, id, id + 1, client, kAudioServerPlugInIOOperationWriteMix, 256, &c, buffer.data(),
                            nullptr);
        table.DoIOOperation(driver, id, id + 1, client, kAudioServerPlugInIOOperationReadInput, 256, &c, buffer.data(),
                            nullptr);
        table.EndIOOperation(driver, id, client, kAudioServerPlugInIOOperationReadInput, 256, &c);
        table.StopIO(driver, id, client);
        table.RemoveDeviceClient(driver, id, &info);
      }
    }
  };
  std::thread io1(io, 1), io2(io, 2);

  std::thread reads([&] {
    while (!done) {
      for (AudioObjectID id : deviceIDs()) {
        const AudioObjectPropertyAddress name{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 0};
        CFStringRef s = nullptr;
        UInt32 used = 0;
        // On success the returned string is owned by the caller and released here.
        if (table.GetPropertyData(driver, id, 0, &name, 0, nullptr, 8, &used, &s) == 0) CFRelease(s);
        const double rate = 48000.0;
        const AudioObjectPropertyAddress nsrt{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0};
        // Writes the nominal rate from this thread while the IO and command threads run.
        table.SetPropertyData(driver, id, 0, &nsrt, 0, nullptr, 8, &rate);
      }
    }
  });

  commands.join();
  io1.join();
  io2.join();
  reads.join();
  // Passes only if the callback read back at least one announced property.
  EXPECT_GT(g_Reentered.load(), 0);
  // Expects the final Release to leave a reference count of zero after all threads have finished.
  EXPECT_EQ(table.Release(driver), 0u);
}

}  // namespace
}  // namespace zuno_audio_test

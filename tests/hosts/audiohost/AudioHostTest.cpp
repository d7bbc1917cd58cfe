// The audio host with the built driver: commands, the answers the host gives
// itself, and a tone played into the hidden device heard on the microphone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "hosts/audiohost/AudioHost.h"
#include "tests/hosts/audiohost/TestTone.h"
#include "tests/common/WaitFor.h"

using test_common::Sleep;
using test_common::WaitFor;

namespace {

using namespace std::chrono_literals;

const std::string kBundle = ZUNO_AUDIO_BUNDLE;

// release hands the dictionary to the returned reference, which then owns it.
cf::CRef<CFDictionaryRef> Command(std::vector<std::pair<CFStringRef, CFTypeRef>> entries) {
  cf::CRef<CFMutableDictionaryRef> d(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  for (auto& e : entries) CFDictionarySetValue(d.get(), e.first, e.second);
  return cf::CRef<CFDictionaryRef>(d.release());
}

using zunoaudio_test::Tone;

class AudioHost : public ::testing::Test {
 protected:
  // Every change notice is recorded under the mutex and never cleared, so WaitNote matches any
  // notice since construction.
  AudioHost() : host(kBundle, "ZunoAudio_Create") {
    host.AddListener([this](AudioObjectID object, const AudioObjectPropertyAddress& address) {
      std::lock_guard<std::mutex> lock(mutex);
      notes.emplace_back(object, address.mSelector);
      changed.notify_all();
    });
  }

  OSStatus Send(CFDictionaryRef command) {
    // Wildcard scope and element, 0xFFFFFFFF. The data is the address of the dictionary reference.
    const AudioObjectPropertyAddress cmdc{FourCC("cmdc"), kAudioObjectPropertyScopeWildcard, 0xFFFFFFFFu};
    return host.SetPropertyData(CAudioHost::kPlugInObjectID, cmdc, 0, nullptr, sizeof command, &command);
  }
  AudioObjectID Translate(UInt32 selector, CFStringRef text) {
    const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, 0};
    // 99 is never a valid answer here, so a call that writes nothing shows up.
    AudioObjectID id = 99;
    UInt32 used = 0;
    EXPECT_EQ(host.GetPropertyData(CAudioHost::kAudioObjectSystemObject, address, sizeof text, &text, sizeof id, &used,
                                   &id),
              0);
    return id;
  }
  bool WaitNote(AudioObjectID object, UInt32 selector) {
    std::unique_lock<std::mutex> lock(mutex);
    // Returns false when no matching notice arrives within 5 seconds.
    return changed.wait_for(lock, 5s, [&] {
      for (auto& n : notes)
        if (n.first == object && n.second == selector) return true;
      return false;
    });
  }
  UInt32 Running(AudioObjectID device) {
    const AudioObjectPropertyAddress gone{kAudioDevicePropertyDeviceIsRunningSomewhere, kAudioObjectPropertyScopeGlobal,
                                          0};
    // Starts at 99 for the same reason as in Translate.
    UInt32 v = 99, used = 0;
    EXPECT_EQ(host.GetPropertyData(device, gone, 0, nullptr, sizeof v, &used, &v), 0);
    return v;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<AudioObjectID, UInt32>> notes;
  CAudioHost host;  // last: goes first, while its listener's state still exists
};

TEST_F(AudioHost, CommandsAndTheHostsOwnAnswers) {
  EXPECT_EQ(Translate(FourCC("bidp"), CFSTR("com.zuno.ZunoAudio")), CAudioHost::kPlugInObjectID);
  // An unknown bundle translates to 0, not to the plug-in.
  EXPECT_EQ(Translate(FourCC("bidp"), CFSTR("com.other")), 0u);
  int32_t pid = getpid();
  cf::CRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &pid));
  EXPECT_EQ(Send(Command({{CFSTR("cmd"), CFSTR("connect")}, {CFSTR("pid"), n.get()}}).get()), 0);
  EXPECT_EQ(Send(Command({{CFSTR("cmd"), CFSTR("create_device")}, {CFSTR("name"), CFSTR("Cam")},
                          {CFSTR("uuid"), CFSTR("U1")}})
                     .get()),
            0);
  EXPECT_TRUE(WaitNote(CAudioHost::kAudioObjectSystemObject, kAudioPlugInPropertyDeviceList));
  // Each uuid yields a pair: the microphone is object 2, and its hidden source is 4.
  EXPECT_EQ(Translate(kAudioPlugInPropertyTranslateUIDToDevice, CFSTR("aud_U1")), 2u);
  EXPECT_EQ(Translate(kAudioPlugInPropertyTranslateUIDToDevice, CFSTR("aud_U1_source")), 4u);
  EXPECT_EQ(Translate(kAudioPlugInPropertyTranslateUIDToDevice, CFSTR("aud_U2")), 0u);
  // An unknown command and one with no "cmd" key are both refused with "nope".
  EXPECT_EQ(Send(Command({{CFSTR("cmd"), CFSTR("reboot")}}).get()), FourCC("nope"));
  EXPECT_EQ(Send(Command({{CFSTR("name"), CFSTR("x")}}).get()), FourCC("nope"));
  EXPECT_EQ(Running(2), 0u);
}

TEST_F(AudioHost, ToneFromTheHiddenDeviceReachesTheMicrophoneBitExact) {
  ASSERT_EQ(Send(Command({{CFSTR("cmd"), CFSTR("create_device")}, {CFSTR("name"), CFSTR("Cam")},
                          {CFSTR("uuid"), CFSTR("U1")}})
                     .get()),
            0);
  const AudioObjectID mic = Translate(kAudioPlugInPropertyTranslateUIDToDevice, CFSTR("aud_U1"));
  const AudioObjectID hidden = Translate(kAudioPlugInPropertyTranslateUIDToDevice, CFSTR("aud_U1_source"));
  // Client 1 feeds the hidden device. Client 2 on the microphone reads what it was given.
  ASSERT_EQ(host.AddClient(hidden, 1, getpid(), CFSTR("com.zuno.wireless.webcam")), 0);
  ASSERT_EQ(host.AddClient(mic, 2, getpid(), nullptr), 0);
  ASSERT_EQ(host.StartIO(hidden, 1,
                         [](const AudioTimeStamp& t, Float32* frames, UInt32 n) {
                           for (UInt32 i = 0; i < n; ++i)
                             for (int c = 0; c < 2; ++c) frames[2 * i + c] = Tone(t.mSampleTime + i, c);
                         }),
            0);
  // A quarter of a second of sound, however long the hidden device's writer stalls.
  constexpr size_t kSounding = 48000 / 4 + 1;
  std::mutex m;
  std::condition_variable heard;
  std::vector<std::pair<Float64, std::vector<Float32>>> cycles;
  size_t sounding = 0;
  ASSERT_EQ(host.StartIO(mic, 2,
                         [&](const AudioTimeStamp& t, Float32* frames, UInt32 n) {
                           std::lock_guard<std::mutex> lock(m);
                           cycles.emplace_back(t.mSampleTime, std::vector<Float32>(frames, frames + 2 * n));
                           // The bool adds 1 for each frame with either channel nonzero. Silent
                           // frames do not count toward kSounding.
                           for (UInt32 i = 0; i < n; ++i) sounding += frames[2 * i] != 0 || frames[2 * i + 1] != 0;
                           heard.notify_all();
                         }),
            0);
  EXPECT_TRUE(WaitNote(mic, kAudioDevicePropertyDeviceIsRunningSomewhere));
  EXPECT_EQ(Running(mic), 1u);
  {
    std::unique_lock<std::mutex> lock(m);
    // Up to 10 seconds for 12001 sounding frames.
    ASSERT_TRUE(heard.wait_for(lock, 10s, [&] { return sounding >= kSounding; }));
  }
  host.StopIO(mic, 2);
  host.StopIO(hidden, 1);
  EXPECT_EQ(Running(mic), 0u);

  // Every frame that carries sound is the tone at its sample time; frames the
  // hidden device had not been given yet (the start, or a stalled writer) are silence.
  std::vector<Float32> heardFrames;
  for (const auto& cycle : cycles) {
    for (size_t i = 0; i < cycle.second.size() / 2; ++i) {
      const Float32 l = cycle.second[2 * i], r = cycle.second[2 * i + 1];
      // Frame i of a cycle sits at the cycle's start sample time plus i.
      const Float64 t = cycle.first + static_cast<Float64>(i);
      if (l != 0 || r != 0) {
        ASSERT_EQ(l, Tone(t, 0)) << "sample time " << t;
        ASSERT_EQ(r, Tone(t, 1)) << "sample time " << t;
      }
    }
    // Silent frames are kept too, so the measurement sees the whole recording.
    heardFrames.insert(heardFrames.end(), cycle.second.begin(), cycle.second.end());
  }
  const zunoaudio_test::SToneMeasure tone = zunoaudio_test::MeasureTone(heardFrames.data(), heardFrames.size() / 2);
  ASSERT_GE(tone.frames, kSounding);
  // Expected level is 0.5 / √2 ≈ 0.354, within 0.01, and frequency 1000 Hz, within 20.
  EXPECT_NEAR(tone.level, 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_NEAR(tone.frequency, 1000.0, 20.0);
}

TEST_F(AudioHost, RemovedDevicesStopTheirIO) {
  ASSERT_EQ(Send(Command({{CFSTR("cmd"), CFSTR("create_device")}, {CFSTR("name"), CFSTR("Cam")},
                          {CFSTR("uuid"), CFSTR("U1")}})
                     .get()),
            0);
  // Uses object 2, the microphone of the pair just created, directly.
  ASSERT_EQ(host.AddClient(2, 7, getpid(), nullptr), 0);
  ASSERT_EQ(host.StartIO(2, 7, [](const AudioTimeStamp&, Float32*, UInt32) {}), 0);
  EXPECT_EQ(Running(2), 1u);
  ASSERT_EQ(Send(Command({{CFSTR("cmd"), CFSTR("destroy_all_devices")}}).get()), 0);
  const AudioObjectPropertyAddress gone{kAudioDevicePropertyDeviceIsRunningSomewhere, kAudioObjectPropertyScopeGlobal, 0};
  // Polls every 10 ms for up to 5 seconds until the removed device no longer answers for the
  // running property.
  WaitFor([&] { return !host.HasProperty(2, gone); }, Sleep(10ms), 5s);
  EXPECT_FALSE(host.HasProperty(2, gone));
}

}  // namespace

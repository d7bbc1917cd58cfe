/*
 * Records a CoreAudio input device into a WAV file. It stops when a frame count, a count of
 * sounding frames or a time limit is reached, or when the device leaves the device list.
 * RunMicrophoneSide looks the device up by UID and then by name, opens the CWavWriter held in
 * SRecording, and registers Record as the device's IO proc with that SRecording as its client
 * data. Record runs on the audio callback thread, appends frames under SRecording's mutex and
 * notifies the condition. The main loop waits on it with a 100 ms timeout, so it also polls the
 * clock and the device list. The IO proc is stopped and destroyed before SRecording leaves scope,
 * because the callback holds a raw pointer to it.
 */
#include "hosts/camera-user/MicrophoneSide.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"
#include "hosts/camera-user/WavFile.h"

namespace camera_user {
namespace {

// The object that every system-wide query in this file is addressed to: the device list and the
// UID translation.
constexpr AudioObjectID kSystemObject = 1;

// Reads in two steps: the size call gives a byte count, then the data call fills the vector. Any
// failure, or an empty list, gives an empty vector.
std::vector<AudioObjectID> Devices() {
  const AudioObjectPropertyAddress address{kAudioPlugInPropertyDeviceList, kAudioObjectPropertyScopeGlobal, 0};
  UInt32 size = 0;
  if (AudioObjectGetPropertyDataSize(kSystemObject, &address, 0, nullptr, &size) != 0) return {};
  std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
  size = static_cast<UInt32>(ids.size() * sizeof(AudioObjectID));
  if (ids.empty() || AudioObjectGetPropertyData(kSystemObject, &address, 0, nullptr, &size, ids.data()) != 0) return {};
  // The data call may report fewer bytes than the size call did, so the vector is trimmed to what
  // was actually written.
  ids.resize(size / sizeof(AudioObjectID));
  return ids;
}

std::string MicrophoneName(AudioObjectID device) {
  const AudioObjectPropertyAddress address{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 0};
  CFStringRef name = nullptr;
  UInt32 size = sizeof name;
  // A failed call or a null name gives an empty string, which FindMicrophone then compares against
  // the requested name.
  if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &name) != 0 || !name) return {};
  char text[512] = {};
  CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8);
  // The name returned by the property call is released here once it has been converted.
  CFRelease(name);
  return text;
}

// First treats the argument as a UID, passing it as the qualifier of the translate property. Only
// when that yields no device does it scan the devices for an exact name match, and the first match
// wins.
AudioObjectID FindMicrophone(const std::string& uidOrName) {
  cf::CRef<CFStringRef> uid(CFStringCreateWithCString(nullptr, uidOrName.c_str(), kCFStringEncodingUTF8));
  CFStringRef qualifier = uid.get();
  const AudioObjectPropertyAddress translate{kAudioPlugInPropertyTranslateUIDToDevice, kAudioObjectPropertyScopeGlobal,
                                             0};
  AudioObjectID device = kAudioObjectUnknown;
  UInt32 size = sizeof device;
  if (AudioObjectGetPropertyData(kSystemObject, &translate, sizeof qualifier, &qualifier, &size, &device) == 0 &&
      device != kAudioObjectUnknown)
    return device;
  for (AudioObjectID d : Devices())
    if (MicrophoneName(d) == uidOrName) return d;
  return kAudioObjectUnknown;
}

// Polled by the recording loop: a device that has dropped out of the list counts as removed.
bool MicrophoneListed(AudioObjectID device) {
  const std::vector<AudioObjectID> devices = Devices();
  return std::find(devices.begin(), devices.end(), device) != devices.end();
}

// State shared between the IO proc and RunMicrophoneSide. The mutex guards wav, written and
// sounding. limit is options.frames, where 0 means no limit.
struct SRecording {
  explicit SRecording(const SMicrophoneOptions& options) : wav(options.out.c_str()), limit(options.frames) {}
  CWavWriter wav;
  const long limit;
  std::mutex mutex;
  std::condition_variable filled;
  long written = 0;
  long sounding = 0;  // of them, frames not silent
};

// Only a single buffer of two interleaved channels is taken; anything else returns 0 and its data
// is dropped. count is in frames, bytes divided by 8 (two Float32 values per frame).
OSStatus Record(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input, const AudioTimeStamp*,
                AudioBufferList*, const AudioTimeStamp*, void* data) {
  auto* recording = static_cast<SRecording*>(data);
  if (!input || input->mNumberBuffers != 1 || input->mBuffers[0].mNumberChannels != 2) return 0;
  long count = static_cast<long>(input->mBuffers[0].mDataByteSize / (2 * sizeof(Float32)));
  std::lock_guard<std::mutex> lock(recording->mutex);
  // With a limit, written never passes it. For example, with limit 1000, written 900 and 512
  // frames arriving, count becomes 100; once written reaches the limit, count is 0.
  if (recording->limit > 0) count = std::max(0L, std::min(count, recording->limit - recording->written));
  const auto* frames = static_cast<const Float32*>(input->mBuffers[0].mData);
  recording->wav.Append(frames, static_cast<size_t>(count));
  recording->written += count;
  // A frame counts as sounding when either channel's sample is nonzero.
  for (long i = 0; i < count; ++i) recording->sounding += frames[2 * i] != 0 || frames[2 * i + 1] != 0;
  recording->filled.notify_all();
  return 0;
}

}  // namespace

int RunMicrophoneSide(const SMicrophoneOptions& options) {
  const AudioObjectID device = FindMicrophone(options.microphone);
  if (device == kAudioObjectUnknown) {
    std::fprintf(stderr, "No microphone %s\n", options.microphone.c_str());
    return 1;
  }
  SRecording recording(options);
  if (!recording.wav.ok()) {
    std::fprintf(stderr, "Cannot write %s\n", options.out.c_str());
    return 1;
  }
  AudioDeviceIOProcID proc = nullptr;
  if (AudioDeviceCreateIOProcID(device, &Record, &recording, &proc) != 0) {
    std::fprintf(stderr, "Cannot record %s\n", options.microphone.c_str());
    return 1;
  }
  if (AudioDeviceStart(device, proc) != 0) {
    std::fprintf(stderr, "Cannot start %s\n", options.microphone.c_str());
    AudioDeviceDestroyIOProcID(device, proc);
    return 1;
  }
  std::printf("recording %s\n", options.microphone.c_str());
  std::fflush(stdout);
  // With seconds 0, end is simply now; the time check below is skipped in that case.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(recording.mutex);
      // The timeout lets the loop re-check the clock and the device even when no callback arrives.
      // An early wake only repeats the checks.
      recording.filled.wait_for(lock, std::chrono::milliseconds(100));
      if (options.frames > 0 && recording.written >= options.frames) break;
      if (options.sound > 0 && recording.sounding >= options.sound) break;
    }
    // The time and device checks run outside the lock, so the callback is not blocked while
    // CoreAudio is queried for the device list.
    if (options.seconds > 0 && std::chrono::steady_clock::now() >= end) break;
    if (!MicrophoneListed(device)) {
      std::printf("microphone gone\n");
      std::fflush(stdout);
      break;
    }
  }
  // The device is stopped before its IO proc is destroyed, so no callback can touch recording once
  // it is destroyed on return.
  AudioDeviceStop(device, proc);
  AudioDeviceDestroyIOProcID(device, proc);
  return 0;
}

}  // namespace camera_user

// A stand-in for the application's side of the audio driver, as a process of its
// own speaking the CoreAudio client calls: connects with its pid, creates a pair
// per uuid, optionally plays the test tone into the first pair's hidden device,
// prints "ready <pid>" and stays until it is killed.
//   zunoaudio-application [--tone] UUID...
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"
#include "tests/hosts/audiohost/TestTone.h"

namespace {

// The CoreAudio system object, ID 1. Translations are asked of it.
constexpr AudioObjectID kSystemObject = 1;

// The string goes as the qualifier. kAudioObjectUnknown comes back whenever the property call
// fails.
AudioObjectID Translate(UInt32 selector, const std::string& text) {
  cf::CRef<CFStringRef> s(CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
  CFStringRef qualifier = s.get();
  const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, 0};
  AudioObjectID id = kAudioObjectUnknown;
  UInt32 size = sizeof id;
  if (AudioObjectGetPropertyData(kSystemObject, &address, sizeof qualifier, &qualifier, &size, &id) != 0)
    return kAudioObjectUnknown;
  return id;
}

// The dictionary uses the CF type callbacks, so it retains its keys and values. The plug-in gets
// the address of the dictionary reference through the "cmdc" property.
OSStatus Command(AudioObjectID plugIn, std::vector<std::pair<CFStringRef, CFTypeRef>> entries) {
  cf::CRef<CFMutableDictionaryRef> d(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  for (auto& e : entries) CFDictionarySetValue(d.get(), e.first, e.second);
  CFDictionaryRef command = d.get();
  const AudioObjectPropertyAddress cmdc{FourCC("cmdc"), kAudioObjectPropertyScopeGlobal, 0};
  return AudioObjectSetPropertyData(plugIn, &cmdc, 0, nullptr, sizeof command, &command);
}

OSStatus PlayTone(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                  AudioBufferList* output, const AudioTimeStamp* time, void*) {
  auto* frames = static_cast<Float32*>(output->mBuffers[0].mData);
  // Interleaved stereo Float32, so each frame takes 8 bytes. For example, 4096 bytes gives 512
  // frames.
  const UInt32 count = output->mBuffers[0].mDataByteSize / (2 * sizeof(Float32));
  for (UInt32 i = 0; i < count; ++i)
    for (int c = 0; c < 2; ++c) frames[2 * i + c] = zunoaudio_test::Tone(time->mSampleTime + i, c);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool tone = argc > 1 && std::strcmp(argv[1], "--tone") == 0;
  // Skips the program name and an optional leading --tone. The rest are uuids.
  const std::vector<std::string> uuids(argv + (tone ? 2 : 1), argv + argc);
  const AudioObjectID plugIn = Translate(kAudioHardwarePropertyTranslateBundleIDToPlugIn, "com.zuno.ZunoAudio");
  const SInt32 pid = getpid();
  cf::CRef<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &pid));
  // The connect command carries this process's pid. Without a plug-in or a connection, nothing
  // else is tried.
  if (plugIn == kAudioObjectUnknown || Command(plugIn, {{CFSTR("cmd"), CFSTR("connect")}, {CFSTR("pid"), number.get()}}) != 0) {
    std::fprintf(stderr, "no audio driver\n");
    return 1;
  }
  for (const std::string& uuid : uuids) {
    cf::CRef<CFStringRef> u(CFStringCreateWithCString(nullptr, uuid.c_str(), kCFStringEncodingUTF8));
    // Each pair is named with its uuid.
    if (Command(plugIn, {{CFSTR("cmd"), CFSTR("create_device")}, {CFSTR("name"), u.get()}, {CFSTR("uuid"), u.get()}}) !=
        0) {
      std::fprintf(stderr, "cannot create %s\n", uuid.c_str());
      return 1;
    }
  }
  if (tone && !uuids.empty()) {
    // Only the first uuid's hidden device, "aud_<uuid>_source", gets the tone.
    const AudioObjectID hidden = Translate(kAudioPlugInPropertyTranslateUIDToDevice, "aud_" + uuids[0] + "_source");
    AudioDeviceIOProcID proc = nullptr;
    if (AudioDeviceCreateIOProcID(hidden, &PlayTone, nullptr, &proc) != 0 || AudioDeviceStart(hidden, proc) != 0) {
      std::fprintf(stderr, "cannot play into %s\n", uuids[0].c_str());
      return 1;
    }
  }
  // The pid is printed so a test can kill this process. pause keeps it, and its pairs, alive until
  // then.
  std::printf("ready %d\n", static_cast<int>(pid));
  std::fflush(stdout);
  for (;;) pause();
}

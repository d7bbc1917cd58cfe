// A stand-in for the application on the DAL side: loads the camera plug-in
// through the CoreMediaIO client calls (in its application bundle it is the
// producer), creates the camera "Desk" (uuid abc, 480p, 720p, 1080p), starts its
// sink stream and enqueues numbered 1080p pictures at 29.97 frames per second,
// stamped ahead on the host clock. Prints "ready", then "mcaf N" for every
// active-format change; runs until killed.
//   zuno-dal-application
#include <algorithm>
#include <cstdio>

#include "platform/cf/BinaryCoding.h"
#include "platform/cmio/CoreMediaIO.h"
#include "platform/cmioext/UptimeClock.h"
#include "platform/cmiohost/RunLoop.h"
#include "tests/ZunoVirtualCam/TestPicture.h"

namespace {

constexpr int64_t kFrameNs = 33366700;
constexpr int64_t kAheadNs = 5 * kFrameNs;

CMIOObjectPropertyAddress Address(CMIOObjectPropertySelector s) {
  return {s, kCMIOObjectPropertyScopeWildcard, kCMIOObjectPropertyElementWildcard};
}

CMIOObjectID Translate(CMIOObjectPropertySelector selector, const char* key) {
  cf::CRef<CFStringRef> text(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
  CFStringRef input = text.get();
  CMIOObjectID out = 0;
  AudioValueTranslation t{&input, sizeof input, &out, sizeof out};
  const CMIOObjectPropertyAddress a = Address(selector);
  UInt32 used = 0;
  return CMIOObjectGetPropertyData(kCMIOObjectSystemObject, &a, 0, nullptr, sizeof t, &used, &t) == 0 ? out : 0;
}

UInt32 ReadUInt32(CMIOObjectID object, CMIOObjectPropertySelector selector) {
  const CMIOObjectPropertyAddress a = Address(selector);
  UInt32 value = 0, used = 0;
  CMIOObjectGetPropertyData(object, &a, 0, nullptr, sizeof value, &used, &value);
  return value;
}

OSStatus ActiveFormatChanged(CMIOObjectID device, UInt32, const CMIOObjectPropertyAddress*, void*) {
  std::printf("mcaf %u\n", ReadUInt32(device, FourCC("mcaf")));
  std::fflush(stdout);
  return 0;
}

OSStatus CreateDesk(CMIOObjectID plugIn) {
  CFMutableDictionaryRef command =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  cf::CRef<CFMutableDictionaryRef> held(command);
  CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  cf::CRef<CFMutableArrayRef> heldList(list);
  for (int32_t code : {2, 4, 5}) {
    cf::CRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &code));
    CFArrayAppendValue(list, n.get());
  }
  CFDictionarySetValue(command, CFSTR("cmd"), CFSTR("create_device"));
  CFDictionarySetValue(command, CFSTR("name"), CFSTR("Desk"));
  CFDictionarySetValue(command, CFSTR("uuid"), CFSTR("abc"));
  CFDictionarySetValue(command, CFSTR("resolutions"), list);
  cf::CRef<CFDataRef> archive(NSKeyedArchiverArchivedDataWithRootObject(command));
  const CMIOObjectPropertyAddress a = Address(FourCC("cmdc"));
  return CMIOObjectSetPropertyData(plugIn, &a, 0, nullptr, static_cast<UInt32>(CFDataGetLength(archive.get())),
                                   CFDataGetBytePtr(archive.get()));
}

}  // namespace

int main() {
  const CMIOObjectID plugIn = Translate(kCMIOHardwarePropertyPlugInForBundleID, "com.zuno.ZunoVirtualCam");
  if (!plugIn || CreateDesk(plugIn) != 0) {
    std::fprintf(stderr, "application: no camera plug-in or no camera\n");
    return 1;
  }
  const CMIOObjectID device = Translate(kCMIOHardwarePropertyDeviceForUID, "abc");
  CMIOObjectID streams[2] = {};
  UInt32 used = 0;
  const CMIOObjectPropertyAddress stm = Address(kCMIODevicePropertyStreams);
  CMSimpleQueueRef sink = nullptr;
  const CMIOObjectPropertyAddress mcaf = Address(FourCC("mcaf"));
  if (!device || CMIOObjectGetPropertyData(device, &stm, 0, nullptr, sizeof streams, &used, streams) != 0 ||
      used != sizeof streams ||
      CMIOStreamCopyBufferQueue(streams[1], [](CMIOStreamID, void*, void*) {}, nullptr, &sink) != 0 ||
      CMIODeviceStartStream(device, streams[1]) != 0 ||
      CMIOObjectAddPropertyListener(device, &mcaf, &ActiveFormatChanged, nullptr) != 0) {
    std::fprintf(stderr, "application: the camera's sink does not start\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  uint64_t index = 0;
  auto next = static_cast<int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW));
  for (;;) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.002, false);
    const auto now = static_cast<int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW));
    if (now < next) continue;
    // A picture is stamped from when it is made, as the application's are; one
    // that fell behind its tick skips the ticks it missed instead of stamping
    // every later picture in the past.
    next = std::max(next, now - kFrameNs);
    cf::CRef<CVPixelBufferRef> pixels(media::CreateSurfacePixelBuffer(daltest::kWidth, daltest::kHeight));
    if (pixels) daltest::FillPicture(pixels.get(), index);
    const CMSampleTimingInfo timing{CMTimeMake(1000, 29970), CMTimeMake(next + kAheadNs, 1000000000), kCMTimeInvalid};
    CMSampleBufferRef sample = nullptr;
    if (pixels && CMIOSampleBufferCreateForImageBuffer(nullptr, pixels.get(), nullptr, &timing, index, 0, &sample) == 0) {
      if (CMSimpleQueueGetCount(sink) >= CMSimpleQueueGetCapacity(sink)) CMSimpleQueueReset(sink);
      if (CMSimpleQueueEnqueue(sink, sample) != 0) CFRelease(sample);
    }
    ++index;
    next += kFrameNs;
  }
}

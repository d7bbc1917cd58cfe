#include "hosts/camera-user/CameraSide.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/MachTime.h"
#include "hosts/camera-user/FrameFile.h"
#include "platform/cmio/CameraSide.h"
#include "platform/cmio/CoreMediaIO.h"
#include "platform/cmiohost/RunLoop.h"

namespace camera_user {
namespace {

struct SWake {
  std::mutex mutex;
  std::condition_variable cond;
  bool ready = false;
};

void QueueAltered(CMIOStreamID, void*, void* refCon) {
  auto* wake = static_cast<SWake*>(refCon);
  std::lock_guard<std::mutex> lock(wake->mutex);
  wake->ready = true;
  wake->cond.notify_one();
}

// A list that grew between asking its size and reading it (a device made
// meanwhile) is read again at its new size: the failed read tells nothing of
// what the list holds, and a camera taken for gone would end the stream.
std::vector<CMIOObjectID> IDs(CMIOObjectID object, CMIOObjectPropertySelector selector) {
  const CMIOObjectPropertyAddress address{selector, kCMIOObjectPropertyScopeWildcard,
                                          kCMIOObjectPropertyElementWildcard};
  UInt32 size = 0;
  if (CMIOObjectGetPropertyDataSize(object, &address, 0, nullptr, &size) != 0) return {};
  for (;;) {
    std::vector<CMIOObjectID> ids(size / sizeof(CMIOObjectID));
    UInt32 used = 0;
    if (CMIOObjectGetPropertyData(object, &address, 0, nullptr, size, &used, ids.data()) == 0) {
      ids.resize(used / sizeof(CMIOObjectID));
      return ids;
    }
    UInt32 now = 0;
    if (CMIOObjectGetPropertyDataSize(object, &address, 0, nullptr, &now) != 0 || now <= size) return {};
    size = now;
  }
}

std::string CameraName(CMIOObjectID device) {
  const CMIOObjectPropertyAddress address{kCMIOObjectPropertyName, kCMIOObjectPropertyScopeWildcard,
                                          kCMIOObjectPropertyElementWildcard};
  CFStringRef name = nullptr;
  UInt32 used = 0;
  if (CMIOObjectGetPropertyData(device, &address, 0, nullptr, sizeof name, &used, &name) != 0 || !name) return {};
  char text[512] = {};
  CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8);
  CFRelease(name);
  return text;
}

CMIOObjectID FindProvider(const std::string& bundle) {
  cf::CRef<CFStringRef> id(CFStringCreateWithCString(nullptr, bundle.c_str(), kCFStringEncodingUTF8));
  CFStringRef input = id.get();
  CMIOObjectID provider = kCMIOObjectUnknown;
  AudioValueTranslation t{&input, sizeof input, &provider, sizeof provider};
  const CMIOObjectPropertyAddress address{kCMIOHardwarePropertyPlugInForBundleID, kCMIOObjectPropertyScopeWildcard,
                                          kCMIOObjectPropertyElementWildcard};
  UInt32 used = 0;
  if (CMIOObjectGetPropertyData(kCMIOObjectSystemObject, &address, 0, nullptr, sizeof t, &used, &t) != 0)
    return kCMIOObjectUnknown;
  return provider;
}

// The record of a picture, its planes' rows packed on the way out. Where the
// file takes a record only partly, its readers stop.
void WriteFrame(int out, CMSampleBufferRef sample, uint64_t arrival) {
  CVImageBufferRef image = CMSampleBufferGetImageBuffer(sample);
  if (!image) return;
  CVPixelBufferLockBaseAddress(image, kCVPixelBufferLock_ReadOnly);
  SPlaneRows planes[2];
  for (size_t plane = 0; plane < 2; ++plane)
    planes[plane] = {static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(image, plane)),
                     CVPixelBufferGetWidthOfPlane(image, plane) * (plane ? 2 : 1),
                     CVPixelBufferGetBytesPerRowOfPlane(image, plane), CVPixelBufferGetHeightOfPlane(image, plane)};
  const SFrameHead head{kFrameMagic,
                        static_cast<uint32_t>(CVPixelBufferGetWidth(image)),
                        static_cast<uint32_t>(CVPixelBufferGetHeight(image)),
                        0,
                        static_cast<uint64_t>(CMSampleBufferGetPresentationTimeStamp(sample).value),
                        arrival};
  camera_user::WriteFrame(out, head, planes);
  CVPixelBufferUnlockBaseAddress(image, kCVPixelBufferLock_ReadOnly);
}

// Writes the records on a thread of its own. The DAL plug-in's source tick runs
// on the thread that takes the pictures, and a write of megabytes there, slow on
// a busy machine, held the next tick back until the plug-in dropped pictures as
// stale that a camera user would have been shown.
class CRecordWriter {
 public:
  explicit CRecordWriter(int out) : m_Out(out), m_Thread([this] { Run(); }) {}
  // Writes what was added first.
  ~CRecordWriter() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Done = true;
    }
    m_Added.notify_one();
    m_Thread.join();
  }
  // Takes over the caller's reference to `sample`.
  void Add(CMSampleBufferRef sample, uint64_t arrival) {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Pending.push_back({sample, arrival});
    }
    m_Added.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(m_Mutex);
      m_Added.wait(lock, [this] { return m_Done || !m_Pending.empty(); });
      if (m_Pending.empty()) return;
      const std::pair<CMSampleBufferRef, uint64_t> record = m_Pending.front();
      m_Pending.pop_front();
      lock.unlock();
      WriteFrame(m_Out, record.first, record.second);
      CFRelease(record.first);
    }
  }

  const int m_Out;
  std::mutex m_Mutex;
  std::condition_variable m_Added;
  std::deque<std::pair<CMSampleBufferRef, uint64_t>> m_Pending;
  bool m_Done = false;
  std::thread m_Thread;  // last: it runs on the members above
};

UInt32 UInt32Property(CMIOObjectID object, CMIOObjectPropertySelector selector) {
  const CMIOObjectPropertyAddress address{selector, kCMIOObjectPropertyScopeWildcard,
                                          kCMIOObjectPropertyElementWildcard};
  UInt32 value = 0, used = 0;
  if (CMIOObjectGetPropertyData(object, &address, 0, nullptr, sizeof value, &used, &value) != 0) return 0;
  return value;
}

// The DAL plug-in's camera of that name among the system's devices; none yet:
// the main run loop runs while waiting, up to five seconds.
CMIOObjectID FindDalCamera(CMIOObjectID plugIn, const std::string& name) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    for (CMIOObjectID d : IDs(kCMIOObjectSystemObject, kCMIOHardwarePropertyDevices))
      if (UInt32Property(d, kCMIODevicePropertyPlugIn) == plugIn && CameraName(d) == name) return d;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
  } while (std::chrono::steady_clock::now() < end);
  return kCMIOObjectUnknown;
}

// Asks the stream for a frame size by writing its format description.
bool PickSize(CMIOStreamID stream, int width, int height) {
  CMVideoFormatDescriptionRef format = nullptr;
  if (CMVideoFormatDescriptionCreate(nullptr, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, width, height, nullptr,
                                     &format) != 0)
    return false;
  const CMIOObjectPropertyAddress address{kCMIOStreamPropertyFormatDescription, kCMIOObjectPropertyScopeGlobal,
                                          kCMIOObjectPropertyElementMain};
  const OSStatus status = CMIOObjectSetPropertyData(stream, &address, 0, nullptr, sizeof format, &format);
  CFRelease(format);
  return status == 0;
}

bool CameraListed(CMIOObjectID device) {
  const std::vector<CMIOObjectID> devices = IDs(kCMIOObjectSystemObject, kCMIOHardwarePropertyDevices);
  return std::find(devices.begin(), devices.end(), device) != devices.end();
}

}  // namespace

int RunCameraSide(const SCameraOptions& options) {
  const bool dal = cmio::CameraSide() == cmio::ECameraSide::Dal;
  const std::string bundle = !options.provider.empty() ? options.provider
                             : dal                     ? "com.zuno.ZunoVirtualCam"
                                                       : "com.zuno.wireless.webcam.CameraExtension";
  const CMIOObjectID provider = FindProvider(bundle);
  if (provider == kCMIOObjectUnknown) {
    std::fprintf(stderr, "No camera provider %s\n", bundle.c_str());
    return 1;
  }
  CMIOObjectID device = kCMIOObjectUnknown;
  if (dal) {
    device = FindDalCamera(provider, options.camera);
  } else {
    for (CMIOObjectID d : IDs(provider, kCMIOObjectPropertyOwnedObjects))
      if (device == kCMIOObjectUnknown && CameraName(d) == options.camera) device = d;
  }
  const std::vector<CMIOObjectID> streams = IDs(device, kCMIODevicePropertyStreams);
  if (device == kCMIOObjectUnknown || streams.empty()) {
    std::fprintf(stderr, "No camera named %s\n", options.camera.c_str());
    return 1;
  }
  const int out = ::open(options.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    std::fprintf(stderr, "Cannot write %s\n", options.out.c_str());
    return 1;
  }
  if (options.width > 0 && options.height > 0 && !PickSize(streams[0], options.width, options.height))
    std::fprintf(stderr, "Cannot ask for %dx%d\n", options.width, options.height);
  SWake wake;
  CMSimpleQueueRef queue = nullptr;
  if (CMIOStreamCopyBufferQueue(streams[0], QueueAltered, &wake, &queue) != 0 ||
      CMIODeviceStartStream(device, streams[0]) != 0) {
    std::fprintf(stderr, "Cannot start the stream of %s\n", options.camera.c_str());
    ::close(out);
    return 1;
  }
  std::printf("streaming %s\n", options.camera.c_str());
  std::fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
  auto writer = std::make_unique<CRecordWriter>(out);
  long written = 0;
  while ((options.frames == 0 || written < options.frames) &&
         (options.seconds == 0 || std::chrono::steady_clock::now() < end)) {
    if (dal) {
      // The plug-in's source tick runs on this thread's run loop.
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
    } else {
      std::unique_lock<std::mutex> lock(wake.mutex);
      wake.cond.wait_for(lock, std::chrono::milliseconds(100), [&]() { return wake.ready; });
      wake.ready = false;
    }
    if (!CameraListed(device)) {
      std::printf("camera gone\n");
      std::fflush(stdout);
      break;
    }
    while (const void* element = CMSimpleQueueDequeue(queue)) {
      writer->Add(static_cast<CMSampleBufferRef>(const_cast<void*>(element)), mach_absolute_time());
      ++written;
    }
  }
  CMIODeviceStopStream(device, streams[0]);
  if (queue) CFRelease(queue);
  writer.reset();
  ::close(out);
  return 0;
}

}  // namespace camera_user

#pragma once
// Test pieces shared by the XPC, assistant-client and assistant tests.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "XpcWrapper/XpcWrapper.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

namespace xpctest {

// Waits for a condition with a generous deadline (never a timing assertion);
// `done` runs with the mutex held.
bool WaitUntil(base::CMutex& mutex, std::condition_variable& cond, const std::function<bool()>& done);

// Records every observer call as one line of text.
class CRecordingObserver : public CXpcWrapper::IObserver {
 public:
  void DeviceAdded(const std::string& device, const std::string& name, VideoResolutionType resolution,
                   const std::vector<VideoResolutionType>& resolutions, uint32_t latency, int64_t hostTime,
                   int64_t memorySize) override;
  void DeviceRemoved(const std::string& device) override;
  void DeviceStreamStart(const std::string& device, VideoResolutionType resolution, int64_t port) override;
  void DeviceStreamStop(const std::string& device, int64_t port) override;
  // Records the surface's size and its first byte.
  void VideoFrameReady(const std::string& device, IOSurfaceRef surface, int64_t timestamp,
                       int64_t hostTime) override;
  void ShowStatistics() override;
  void DeviceDrops(const std::string& device, uint32_t drops) override;
  void DeviceResetDrops(const std::string& device) override;

  std::vector<std::string> Calls();
  // Waits until a call starting with `prefix` is recorded after the first `skip`
  // calls; returns it, or an empty text when none came.
  std::string WaitFor(const std::string& prefix, size_t skip = 0);
  void Clear();

 private:
  void Add(std::string call);
  base::CMutex m_Mutex;
  std::condition_variable m_Changed;
  std::vector<std::string> m_Calls GUARDED_BY(m_Mutex);
};

// Holds one XPC reference.
template <typename T = xpc_object_t>
struct SRef {
  explicit SRef(T o = nullptr) : object(o) {}
  ~SRef() { xpc_release(object); }
  SRef(const SRef&) = delete;
  SRef& operator=(const SRef&) = delete;
  T object;
};

// A surface of the size whose pixels all hold `fill` (+1).
IOSurfaceRef MakeSurface(int width, int height, uint8_t fill);

}  // namespace xpctest

/*
 * Implements the shared test helpers: a bounded wait on a mutex and condition variable, an
 * observer that turns each callback into one text line appended under its mutex, and a maker of
 * filled IOSurfaces. Tests compare the recorded lines with expected strings, using WaitFor to
 * block until a line with a given prefix appears.
 */
#include "tests/XpcWrapper/XpcTesting.h"

#include <chrono>
#include <cstring>

namespace xpctest {

// Waits up to 20 s; returns the predicate's last result, false on timeout.
bool WaitUntil(base::CMutex& mutex, std::condition_variable& cond, const std::function<bool()>& done) {
  base::CUniqueLock lock(mutex);
  return lock.WaitFor(cond, std::chrono::seconds(20), done);
}

namespace {
// Formats codes as "[2,4]" without spaces; an empty list gives "[]".
std::string Codes(const std::vector<VideoResolutionType>& list) {
  std::string text = "[";
  for (size_t i = 0; i < list.size(); ++i) text += (i ? "," : "") + std::to_string(list[i]);
  return text + "]";
}
}  // namespace

void CRecordingObserver::DeviceAdded(const std::string& device, const std::string& name,
                                     VideoResolutionType resolution,
                                     const std::vector<VideoResolutionType>& resolutions, uint32_t latency,
                                     int64_t hostTime, int64_t memorySize) {
  // The fields are space-separated in argument order, e.g. "DeviceAdded abc Desk 2 [2,4] 3 -4 6".
  Add("DeviceAdded " + device + " " + name + " " + std::to_string(resolution) + " " + Codes(resolutions) + " " +
      std::to_string(latency) + " " + std::to_string(hostTime) + " " + std::to_string(memorySize));
}

void CRecordingObserver::DeviceRemoved(const std::string& device) { Add("DeviceRemoved " + device); }

void CRecordingObserver::DeviceStreamStart(const std::string& device, VideoResolutionType resolution,
                                           int64_t port) {
  Add("DeviceStreamStart " + device + " " + std::to_string(resolution) + " " + std::to_string(port));
}

void CRecordingObserver::DeviceStreamStop(const std::string& device, int64_t port) {
  Add("DeviceStreamStop " + device + " " + std::to_string(port));
}

void CRecordingObserver::VideoFrameReady(const std::string& device, IOSurfaceRef surface, int64_t timestamp,
                                         int64_t hostTime) {
  // Reads only the byte at the base address. Tests fill every byte with one value, so byte 0
  // stands for the whole fill.
  const auto* pixels = static_cast<const uint8_t*>(IOSurfaceGetBaseAddress(surface));
  Add("VideoFrameReady " + device + " " + std::to_string(IOSurfaceGetWidth(surface)) + "x" +
      std::to_string(IOSurfaceGetHeight(surface)) + " " + std::to_string(pixels[0]) + " " +
      std::to_string(timestamp) + " " + std::to_string(hostTime));
}

void CRecordingObserver::ShowStatistics() { Add("ShowStatistics"); }

void CRecordingObserver::DeviceDrops(const std::string& device, uint32_t drops) {
  Add("DeviceDrops " + device + " " + std::to_string(drops));
}

void CRecordingObserver::DeviceResetDrops(const std::string& device) { Add("DeviceResetDrops " + device); }

std::vector<std::string> CRecordingObserver::Calls() {
  base::CLockGuard lock(m_Mutex);
  // Returns a copy, so callers can look at it without holding the lock.
  return m_Calls;
}

std::string CRecordingObserver::WaitFor(const std::string& prefix, size_t skip) {
  std::string found;
  // Rescans from skip on every wakeup, so a line added before the call still counts. compare(0,
  // size, prefix) is 0 only when the line starts with prefix. Returns empty text after 20 s.
  WaitUntil(m_Mutex, m_Changed, [&]() REQUIRES(m_Mutex) {
    for (size_t i = skip; i < m_Calls.size(); ++i)
      if (m_Calls[i].compare(0, prefix.size(), prefix) == 0) {
        found = m_Calls[i];
        return true;
      }
    return false;
  });
  return found;
}

void CRecordingObserver::Clear() {
  base::CLockGuard lock(m_Mutex);
  m_Calls.clear();
}

void CRecordingObserver::Add(std::string call) {
  base::CLockGuard lock(m_Mutex);
  m_Calls.push_back(std::move(call));
  // Notifies under the lock so every pending WaitFor checks again.
  m_Changed.notify_all();
}

IOSurfaceRef MakeSurface(int width, int height, uint8_t fill) {
  // Widened to 64 bits because the CFNumbers are created as SInt64.
  int64_t w = width, h = height;
  cf::CRef<CFNumberRef> wn(CFNumberCreate(nullptr, kCFNumberSInt64Type, &w));
  cf::CRef<CFNumberRef> hn(CFNumberCreate(nullptr, kCFNumberSInt64Type, &h));
  const void* keys[] = {kIOSurfaceWidth, kIOSurfaceHeight, kIOSurfaceBytesPerRow};
  // Bytes per row equals the width, one byte per pixel: a 32x2 surface has 32-byte rows.
  const void* values[] = {wn.get(), hn.get(), wn.get()};
  cf::CRef<CFDictionaryRef> props(CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                                                     &kCFTypeDictionaryValueCallBacks));
  IOSurfaceRef surface = IOSurfaceCreate(props.get());
  // Fills the whole allocation, padding included, so any pixel that is read holds fill. A failed
  // create returns null with nothing written.
  if (surface) std::memset(IOSurfaceGetBaseAddress(surface), fill, IOSurfaceGetAllocSize(surface));
  return surface;
}

}  // namespace xpctest

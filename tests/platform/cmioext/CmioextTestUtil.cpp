/*
 * Implements the camera-extension test helpers. CLogCapture installs an oslog hook for its
 * lifetime and stores each logged line under a mutex. The SValue builders describe property-list
 * values, which Make turns into CF objects and Archive passes through the keyed archiver. SampleAt
 * builds sample buffers that carry only timing, and CRecorder stores what the model announces
 * under a single mutex, each getter returning a copy.
 */
#include "tests/platform/cmioext/CmioextTestUtil.h"

#include <algorithm>

#include "platform/cf/BinaryCoding.h"
#include "platform/cmioext/UptimeClock.h"

namespace cmioext_test {

CLogCapture::CLogCapture() {
  // The lock lets Lines, Count and Clear run alongside log calls that append.
  oslog::SetHook([this](oslog::ELevel, const std::string& line) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Lines.push_back(line);
  });
}

// An empty hook is installed so that lines logged after destruction no longer reach this object.
CLogCapture::~CLogCapture() { oslog::SetHook({}); }

std::vector<std::string> CLogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Returns a copy, so the caller can iterate without holding the lock.
  return m_Lines;
}

bool CLogCapture::Has(const std::string& line) const { return Count(line) > 0; }

size_t CLogCapture::Count(const std::string& line) const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Only whole lines that match exactly are counted.
  return static_cast<size_t>(std::count(m_Lines.begin(), m_Lines.end(), line));
}

void CLogCapture::Clear() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Lines.clear();
}

// Aggregate initialisation sets kind and text, and the other fields keep their defaults.
SValue Str(const std::string& s) { return SValue{SValue::String, s}; }
SValue Num(int64_t n) {
  SValue v{SValue::Number};
  v.number = n;
  return v;
}
SValue Real(double d) {
  SValue v{SValue::Float};
  v.real = d;
  return v;
}
SValue Arr(std::vector<SValue> items) {
  SValue v{SValue::Array};
  v.items = std::move(items);
  return v;
}
SValue Dict(std::vector<std::pair<std::string, SValue>> entries) {
  SValue v{SValue::Dict};
  v.entries = std::move(entries);
  return v;
}

// Converts the value recursively. Each child Make creates is retained by its container, and the
// temporary CRef releases its own reference at the end of the full expression. Dictionary keys
// become CF strings through Str, and Data takes its raw bytes from text.
cf::CRef<CFTypeRef> Make(const SValue& v) {
  switch (v.kind) {
    case SValue::String:
      return cf::CRef<CFTypeRef>(CFStringCreateWithCString(nullptr, v.text.c_str(), kCFStringEncodingUTF8));
    case SValue::Number:
      return cf::CRef<CFTypeRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v.number));
    case SValue::Float:
      return cf::CRef<CFTypeRef>(CFNumberCreate(nullptr, kCFNumberFloat64Type, &v.real));
    case SValue::Data:
      return cf::CRef<CFTypeRef>(
          CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(v.text.data()), static_cast<CFIndex>(v.text.size())));
    case SValue::Array: {
      cf::CRef<CFMutableArrayRef> a(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
      for (const SValue& item : v.items) CFArrayAppendValue(a.get(), Make(item).get());
      // release hands the owned reference to the CFTypeRef CRef, so no extra retain or release
      // occurs.
      return cf::CRef<CFTypeRef>(a.release());
    }
    case SValue::Dict: {
      cf::CRef<CFMutableDictionaryRef> d(
          CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
      for (const auto& [key, value] : v.entries)
        CFDictionarySetValue(d.get(), Make(Str(key)).get(), Make(value).get());
      return cf::CRef<CFTypeRef>(d.release());
    }
  }
  // Reached only for a kind outside the switch, and returns an empty CRef.
  return {};
}

cf::CRef<CFDataRef> Archive(const SValue& v) {
  return cf::CRef<CFDataRef>(NSKeyedArchiverArchivedDataWithRootObject(Make(v).get()));
}

cf::CRef<CFDataRef> Bytes(const std::string& bytes) {
  return cf::CRef<CFDataRef>(
      CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size())));
}

cf::CRef<CMSampleBufferRef> SampleAt(int64_t value, int32_t timescale) {
  // The duration is 1001/30000 s, the presentation time is value/timescale, and the decode time is
  // invalid.
  CMSampleTimingInfo timing{CMTimeMake(1001, 30000), CMTimeMake(value, timescale), kCMTimeInvalid};
  CMSampleBufferRef out = nullptr;
  // The buffer holds one sample with no data. The status is not checked, so a failed create yields
  // an empty CRef.
  CMSampleBufferCreate(nullptr, nullptr, true, nullptr, nullptr, nullptr, 1, 1, &timing, 0, nullptr, &out);
  return cf::CRef<CMSampleBufferRef>(out);
}

// Returns the raw value, not seconds, so the comparison must use SampleAt's timescale. For
// example, SampleAt(5, 1000) gives 5.
int64_t PtsOf(CMSampleBufferRef buffer) { return CMSampleBufferGetPresentationTimeStamp(buffer).value; }

void CRecorder::DevicesChanged() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  ++m_DeviceChanges;
}

// Adds one notice per property state. Bytes are copied only when the value is CFData, and
// otherwise stay empty.
void CRecorder::PropertiesChanged(CMIOObjectID object, const CMIOExtensionPropertyStates& states) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  for (const auto& [name, state] : states) {
    SNotice n{object, name, {}};
    if (CFGetTypeID(state.value()) == CFDataGetTypeID()) {
      auto d = static_cast<CFDataRef>(state.value());
      n.bytes.assign(CFDataGetBytePtr(d), CFDataGetBytePtr(d) + CFDataGetLength(d));
    }
    m_Notices.push_back(n);
  }
}

void CRecorder::SampleBufferSent(const CMIOExtensionStreamRef&, const CMIOExtensionClientRef&, CMSampleBufferRef,
                                 UInt64 hostTimeInNanoseconds) {
  // The time is read before taking the lock, so waiting on the lock does not delay the recorded
  // moment.
  const auto at = static_cast<int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW));
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Sent.push_back({hostTimeInNanoseconds, at});
}

std::vector<CRecorder::SNotice> CRecorder::Notices() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Notices;
}

std::vector<CRecorder::SSent> CRecorder::Sent() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Sent;
}

int CRecorder::DeviceChanges() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_DeviceChanges;
}

// Returns 0xFFFFFFFF when the state is missing or not data, and 0xFFFFFFFE when the data is not 4
// bytes. Otherwise the bytes are read little-endian, so 01 00 00 00 gives 1. p[3] is widened to
// uint32_t so the shift by 24 is not done in int.
uint32_t U32(const CMIOExtensionPropertyState* state) {
  if (!state || CFGetTypeID(state->value()) != CFDataGetTypeID()) return 0xFFFFFFFF;
  auto d = static_cast<CFDataRef>(state->value());
  if (CFDataGetLength(d) != 4) return 0xFFFFFFFE;
  const UInt8* p = CFDataGetBytePtr(d);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace cmioext_test

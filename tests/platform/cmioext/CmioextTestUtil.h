#pragma once
// Helpers of the camera-extension tests: captured log lines, command archives,
// sample buffers at a presentation time, and a recorder of what the model tells
// its front end.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cmioext/CMIOExtension.h"
#include "platform/cmioext/Log.h"

namespace cmioext_test {

// Collects the log lines while it lives.
class CLogCapture {
 public:
  CLogCapture();
  ~CLogCapture();
  std::vector<std::string> Lines() const;
  bool Has(const std::string& line) const;
  size_t Count(const std::string& line) const;
  void Clear();

 private:
  mutable std::mutex m_Mutex;
  std::vector<std::string> m_Lines;
};

// A property-list value built from a small description.
struct SValue {
  enum EKind { String, Number, Float, Array, Dict, Data } kind;
  std::string text{};
  int64_t number = 0;
  double real = 0;
  std::vector<SValue> items{};
  std::vector<std::pair<std::string, SValue>> entries{};
};
SValue Str(const std::string& s);
SValue Num(int64_t n);
SValue Real(double d);
SValue Arr(std::vector<SValue> items);
SValue Dict(std::vector<std::pair<std::string, SValue>> entries);
cf::CRef<CFTypeRef> Make(const SValue& v);
// The keyed archive of the value.
cf::CRef<CFDataRef> Archive(const SValue& v);
cf::CRef<CFDataRef> Bytes(const std::string& bytes);

// A sample buffer holding no picture, stamped at the time (timescale 1e9 unless given).
cf::CRef<CMSampleBufferRef> SampleAt(int64_t value, int32_t timescale = 1000000000);
int64_t PtsOf(CMSampleBufferRef buffer);

// Records the model's announcements.
class CRecorder : public ICMIOExtensionObserver {
 public:
  void DevicesChanged() override;
  void PropertiesChanged(CMIOObjectID object, const CMIOExtensionPropertyStates& states) override;
  void SampleBufferSent(const CMIOExtensionStreamRef& stream, const CMIOExtensionClientRef& client,
                        CMSampleBufferRef sampleBuffer, UInt64 hostTimeInNanoseconds) override;

  struct SNotice {
    CMIOObjectID object;
    std::string property;
    std::vector<uint8_t> bytes;
  };
  // A sample buffer sent: its host time, and when (uptime ns) it went.
  struct SSent {
    UInt64 hostTime;
    int64_t at;
  };
  std::vector<SNotice> Notices() const;
  std::vector<SSent> Sent() const;
  int DeviceChanges() const;

 private:
  mutable std::mutex m_Mutex;
  std::vector<SNotice> m_Notices;
  std::vector<SSent> m_Sent;
  int m_DeviceChanges = 0;
};

uint32_t U32(const CMIOExtensionPropertyState* state);

}  // namespace cmioext_test

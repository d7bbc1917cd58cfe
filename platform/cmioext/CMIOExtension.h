#pragma once
// The camera-extension framework as the extension sees it: provider, devices,
// streams, formats, clients and property states, and the source protocols the
// extension implements. The runtime side (what a front end or a test drives)
// is CMIOExtensionRuntime.h. Every source call runs on the provider's one
// framework queue. No socket code here: front ends serve this model.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/NSError.h"

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/cmioext/CMIOTypes.h"
#include "platform/media/CoreMediaExtras.h"
#include "platform/cmioext/Dispatch.h"


// Property names are texts; a custom one is "4cc_" + code + "_glob_0000" (global
// scope, element 0).
using CMIOExtensionProperty = std::string;
using CMIOExtensionProperties = std::set<CMIOExtensionProperty>;

namespace cmioext {
// "4cc_xxxx_glob_0000" for 'xxxx', and back (0 for a name of another form).
CMIOExtensionProperty PropertyName(CMIOObjectPropertySelector selector);
CMIOObjectPropertySelector PropertySelector(const CMIOExtensionProperty& name);
}  // namespace cmioext

extern const CMIOExtensionProperty CMIOExtensionPropertyProviderName;          // 'lnam'
extern const CMIOExtensionProperty CMIOExtensionPropertyProviderManufacturer;  // 'lmak'
extern const CMIOExtensionProperty CMIOExtensionPropertyDeviceModel;           // 'lmod'
extern const CMIOExtensionProperty CMIOExtensionPropertyDeviceTransportType;   // 'tran'
extern const CMIOExtensionProperty CMIOExtensionPropertyStreamActiveFormatIndex;            // 'frmi'
extern const CMIOExtensionProperty CMIOExtensionPropertyStreamFrameDuration;                // 'fdur'
extern const CMIOExtensionProperty CMIOExtensionPropertyStreamSinkBufferQueueSize;          // 'sbqs'
extern const CMIOExtensionProperty CMIOExtensionPropertyStreamSinkBuffersRequiredForStartup;  // 'sbrs'
extern const CMIOExtensionProperty CMIOExtensionPropertyStreamSinkBufferUnderrunCount;      // 'sbuc'
extern const CMIOExtensionProperty CMIOExtensionPropertyStreamSinkEndOfData;                // 'seod'

// A property's value: a CF object (string, number, data, dictionary) or nothing.
class CMIOExtensionPropertyState {
 public:
  CMIOExtensionPropertyState() = default;
  explicit CMIOExtensionPropertyState(CFTypeRef value) : m_Value(cf::CRef<CFTypeRef>::Retained(value)) {}
  static CMIOExtensionPropertyState WithData(const void* bytes, size_t length);
  static CMIOExtensionPropertyState WithString(const std::string& text);
  static CMIOExtensionPropertyState WithNumber(int64_t number);
  CFTypeRef value() const { return m_Value.get(); }

 private:
  cf::CRef<CFTypeRef> m_Value;
};

using CMIOExtensionPropertyStates = std::map<CMIOExtensionProperty, CMIOExtensionPropertyState>;

class CMIOExtensionObjectProperties {
 public:
  const CMIOExtensionPropertyStates& propertiesDictionary() const { return m_States; }
  void setPropertyState(const CMIOExtensionPropertyState& state, const CMIOExtensionProperty& name) {
    m_States[name] = state;
  }
  const CMIOExtensionPropertyState* state(const CMIOExtensionProperty& name) const;

 private:
  CMIOExtensionPropertyStates m_States;
};

class CMIOExtensionProviderProperties : public CMIOExtensionObjectProperties {
 public:
  void setManufacturer(const std::string& text);
  void setName(const std::string& text);
};

class CMIOExtensionDeviceProperties : public CMIOExtensionObjectProperties {
 public:
  void setTransportType(UInt32 type);
  void setModel(const std::string& text);
};

class CMIOExtensionStreamProperties : public CMIOExtensionObjectProperties {
 public:
  void setActiveFormatIndex(int64_t index);
  std::optional<int64_t> activeFormatIndex() const;
  void setFrameDuration(CMTime duration);
  void setSinkBufferQueueSize(UInt32 size);
  void setSinkBuffersRequiredForStartup(UInt32 count);
};

// A process talking to the extension.
class CMIOExtensionClient {
 public:
  CMIOExtensionClient(std::string clientID, int32_t pid) : m_ClientID(std::move(clientID)), m_Pid(pid) {}
  const std::string& clientID() const { return m_ClientID; }
  int32_t pid() const { return m_Pid; }

 private:
  const std::string m_ClientID;
  const int32_t m_Pid;
};
using CMIOExtensionClientRef = std::shared_ptr<CMIOExtensionClient>;

class CMIOExtensionStreamFormat {
 public:
  CMIOExtensionStreamFormat(CMFormatDescriptionRef description, CMTime maxFrameDuration, CMTime minFrameDuration)
      : m_Description(cf::CRef<CMFormatDescriptionRef>::Retained(description)),
        m_Max(maxFrameDuration),
        m_Min(minFrameDuration) {}
  CMFormatDescriptionRef formatDescription() const { return m_Description.get(); }
  CMTime maxFrameDuration() const { return m_Max; }
  CMTime minFrameDuration() const { return m_Min; }
  // Same pixel format, size and frame durations.
  bool isEqual(const CMIOExtensionStreamFormat& other) const;

 private:
  cf::CRef<CMFormatDescriptionRef> m_Description;
  CMTime m_Max, m_Min;
};
using CMIOExtensionStreamFormatRef = std::shared_ptr<CMIOExtensionStreamFormat>;

enum class CMIOExtensionStreamDirection { source = 0, sink = 1 };
enum class CMIOExtensionStreamClockType { hostTime = 0 };
using CMIOExtensionStreamDiscontinuityFlags = UInt32;
constexpr CMIOExtensionStreamDiscontinuityFlags CMIOExtensionStreamDiscontinuityFlagNone = 0;

// ---- Source protocols

class CMIOExtensionProviderSource {
 public:
  virtual ~CMIOExtensionProviderSource() = default;
  virtual void connect(const CMIOExtensionClientRef& client) = 0;  // throws NSError to refuse
  virtual void disconnect(const CMIOExtensionClientRef& client) = 0;
  virtual CMIOExtensionProperties availableProperties() = 0;
  virtual CMIOExtensionProviderProperties providerProperties(const CMIOExtensionProperties& properties) = 0;
  virtual void setProviderProperties(const CMIOExtensionProviderProperties& properties) = 0;
};

class CMIOExtensionDeviceSource {
 public:
  virtual ~CMIOExtensionDeviceSource() = default;
  virtual CMIOExtensionProperties availableProperties() = 0;
  virtual CMIOExtensionDeviceProperties deviceProperties(const CMIOExtensionProperties& properties) = 0;
  virtual void setDeviceProperties(const CMIOExtensionDeviceProperties& properties) = 0;
};

class CMIOExtensionStreamSource {
 public:
  virtual ~CMIOExtensionStreamSource() = default;
  virtual std::vector<CMIOExtensionStreamFormatRef> formats() = 0;
  virtual CMIOExtensionProperties availableProperties() = 0;
  virtual CMIOExtensionStreamProperties streamProperties(const CMIOExtensionProperties& properties) = 0;
  virtual void setStreamProperties(const CMIOExtensionStreamProperties& properties) = 0;
  virtual bool authorizedToStartStream(const CMIOExtensionClientRef& client) = 0;
  virtual void startStream() = 0;  // throws NSError
  virtual void stopStream() = 0;   // throws NSError
};

class CMIOExtensionProvider;
class CMIOExtensionDevice;

// ---- What the framework offers

class CMIOExtensionStream : public std::enable_shared_from_this<CMIOExtensionStream> {
 public:
  CMIOExtensionStream(std::string localizedName, std::string streamID, CMIOExtensionStreamDirection direction,
                      CMIOExtensionStreamClockType clockType, std::weak_ptr<CMIOExtensionStreamSource> source);
  ~CMIOExtensionStream();

  const std::string& localizedName() const { return m_Name; }
  const std::string& streamID() const { return m_StreamID; }
  CMIOExtensionStreamDirection direction() const { return m_Direction; }
  std::shared_ptr<CMIOExtensionStreamSource> source() const { return m_Source.lock(); }
  CMIOObjectID objectID() const { return m_ObjectID; }
  std::vector<CMIOExtensionClientRef> streamingClients() const;

  // Source streams: hands the picture to every client streaming it.
  void sendSampleBuffer(CMSampleBufferRef sampleBuffer, CMIOExtensionStreamDiscontinuityFlags discontinuity,
                        UInt64 hostTimeInNanoseconds);
  // Sink streams: the completion runs once, before this returns: with the
  // client's oldest buffer, with none when the client has queued nothing, or with
  // an error when the client, the stream or its device has gone.
  using ConsumeCompletion =
      std::function<void(CMSampleBufferRef sampleBuffer, UInt64 sequenceNumber,
                         CMIOExtensionStreamDiscontinuityFlags discontinuity, bool hasMoreSampleBuffers,
                         const NSError* error)>;
  void consumeSampleBufferFromClient(const CMIOExtensionClientRef& client, const ConsumeCompletion& completion);
  void notifyPropertiesChanged(const CMIOExtensionPropertyStates& states);

 private:
  friend class CMIOExtensionDevice;
  friend class CMIOExtensionRuntime;
  struct SSinkQueue {
    std::vector<cf::CRef<CMSampleBufferRef>> buffers;  // oldest first
    UInt64 sequence = 0;
  };

  const std::string m_Name, m_StreamID;
  const CMIOExtensionStreamDirection m_Direction;
  const std::weak_ptr<CMIOExtensionStreamSource> m_Source;
  const CMIOObjectID m_ObjectID;
  mutable base::CMutex m_Mutex;
  std::weak_ptr<CMIOExtensionDevice> m_Device GUARDED_BY(m_Mutex);
  std::vector<CMIOExtensionClientRef> m_Streaming GUARDED_BY(m_Mutex);
  std::map<std::string, SSinkQueue> m_SinkQueues GUARDED_BY(m_Mutex);
  std::set<std::string> m_Gone GUARDED_BY(m_Mutex);
};
using CMIOExtensionStreamRef = std::shared_ptr<CMIOExtensionStream>;

class CMIOExtensionDevice : public std::enable_shared_from_this<CMIOExtensionDevice> {
 public:
  CMIOExtensionDevice(std::string localizedName, std::string deviceID, std::string legacyDeviceID,
                      std::weak_ptr<CMIOExtensionDeviceSource> source);

  const std::string& localizedName() const { return m_Name; }
  const std::string& deviceID() const { return m_DeviceID; }
  const std::string& legacyDeviceID() const { return m_LegacyID; }
  std::shared_ptr<CMIOExtensionDeviceSource> source() const { return m_Source.lock(); }
  CMIOObjectID objectID() const { return m_ObjectID; }
  std::vector<CMIOExtensionStreamRef> streams() const;
  std::shared_ptr<CMIOExtensionProvider> provider() const;

  void addStream(const CMIOExtensionStreamRef& stream);  // throws NSError
  void notifyPropertiesChanged(const CMIOExtensionPropertyStates& states);

 private:
  friend class CMIOExtensionProvider;
  const std::string m_Name, m_DeviceID, m_LegacyID;
  const std::weak_ptr<CMIOExtensionDeviceSource> m_Source;
  const CMIOObjectID m_ObjectID;
  mutable base::CMutex m_Mutex;
  std::vector<CMIOExtensionStreamRef> m_Streams GUARDED_BY(m_Mutex);
  std::weak_ptr<CMIOExtensionProvider> m_Provider GUARDED_BY(m_Mutex);
};
using CMIOExtensionDeviceRef = std::shared_ptr<CMIOExtensionDevice>;

// What a front end hears of the model. Called on whatever thread made the change.
class ICMIOExtensionObserver {
 public:
  virtual ~ICMIOExtensionObserver() = default;
  virtual void DevicesChanged() = 0;
  virtual void PropertiesChanged(CMIOObjectID object, const CMIOExtensionPropertyStates& states) = 0;
  virtual void SampleBufferSent(const CMIOExtensionStreamRef& stream, const CMIOExtensionClientRef& client,
                                CMSampleBufferRef sampleBuffer, UInt64 hostTimeInNanoseconds) = 0;
};

class CMIOExtensionProvider : public std::enable_shared_from_this<CMIOExtensionProvider> {
 public:
  // Without a client queue the framework calls the sources on a queue of its own.
  CMIOExtensionProvider(std::weak_ptr<CMIOExtensionProviderSource> source, dispatch_queue_t clientQueue);

  std::shared_ptr<CMIOExtensionProviderSource> source() const { return m_Source.lock(); }
  CMIOObjectID objectID() const { return m_ObjectID; }
  // The queue every source call runs on.
  const dispatch_queue_t& frameworkQueue() const { return m_Queue; }
  std::vector<CMIOExtensionDeviceRef> devices() const;
  void addDevice(const CMIOExtensionDeviceRef& device);     // throws NSError
  void removeDevice(const CMIOExtensionDeviceRef& device);  // throws NSError
  void notifyPropertiesChanged(const CMIOExtensionPropertyStates& states);

  // Publishes the provider to clients and serves them; defined by the front end.
  static void startServiceWithProvider(const std::shared_ptr<CMIOExtensionProvider>& provider);

  void SetObserver(std::shared_ptr<ICMIOExtensionObserver> observer);
  std::shared_ptr<ICMIOExtensionObserver> Observer() const;

 private:
  const std::weak_ptr<CMIOExtensionProviderSource> m_Source;
  const dispatch_queue_t m_Queue;
  const CMIOObjectID m_ObjectID;
  mutable base::CMutex m_Mutex;
  std::vector<CMIOExtensionDeviceRef> m_Devices GUARDED_BY(m_Mutex);
  std::shared_ptr<ICMIOExtensionObserver> m_Observer GUARDED_BY(m_Mutex);
};
using CMIOExtensionProviderRef = std::shared_ptr<CMIOExtensionProvider>;

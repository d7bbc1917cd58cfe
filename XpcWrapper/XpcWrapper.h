#pragma once
// The camera plug-in's client of the camera assistant service: registers the
// process, listens on an anonymous endpoint for the service's messages, hands
// them to the plug-in object through IObserver and sends the plug-in's messages.
//
// Threads: observer calls come on the connections' queues, one message at a time
// per connection; sends may come from any thread. A lost service is registered
// with again at once, then with growing pauses until it answers, and the new
// service learns this process's cameras and streams again. The destructor waits
// for observer calls in progress, so it must not run inside one.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Utils/videoresolution.h"
#include "XpcWrapper/AssistantProtocol.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/iosurface/IOSurface.h"
#include "platform/xpc/Xpc.h"

struct SCameraPreferences {
  struct CameraDescription {
    std::string uuid;
    std::string description;
    std::string name;
    VideoResolutionType resolution = VideoResolutionTypeNone;
    uint64_t latency = 0;
    int64_t time = 0;
    std::vector<VideoResolutionType> resolutions;
  };
};

class CXpcWrapper {
 public:
  enum EWrapperType : int { Producer = 0, Consumer = 1 };

  class IObserver {
   public:
    virtual void DeviceAdded(const std::string& device, const std::string& name, VideoResolutionType resolution,
                             const std::vector<VideoResolutionType>& resolutions, uint32_t latency, int64_t hostTime,
                             int64_t memorySize) = 0;
    virtual void DeviceRemoved(const std::string& device) = 0;
    virtual void DeviceStreamStart(const std::string& device, VideoResolutionType resolution, int64_t port) = 0;
    virtual void DeviceStreamStop(const std::string& device, int64_t port) = 0;
    // The surface is borrowed for the call.
    virtual void VideoFrameReady(const std::string& device, IOSurfaceRef surface, int64_t timestamp,
                                 int64_t hostTime) = 0;
    virtual void ShowStatistics() = 0;
    virtual void DeviceDrops(const std::string& device, uint32_t drops) = 0;
    virtual void DeviceResetDrops(const std::string& device) = 0;

   protected:
    ~IObserver() = default;
  };

  CXpcWrapper();
  // Closes the connections and waits for running handlers; sends no Unregister.
  virtual ~CXpcWrapper();
  CXpcWrapper(const CXpcWrapper&) = delete;
  CXpcWrapper& operator=(const CXpcWrapper&) = delete;

  bool RegisterPeer(IObserver* observer, EWrapperType role, bool* producerPresent);
  void UnregisterPeer();
  std::string GetError() const;
  void ListDevices(std::vector<SCameraPreferences::CameraDescription>& out);
  bool CreateDevice(const std::string& uuid, const std::string& name, VideoResolutionType resolution,
                    const std::vector<VideoResolutionType>& resolutions, uint32_t latency, int64_t hostTime);
  void RemoveDevice(const std::string& uuid);
  void SendVideoFrame(const std::string& uuid, IOSurfaceRef surface, int64_t timestamp, int64_t hostTime);
  void StartStream(const std::string& uuid, VideoResolutionType resolution);
  void StopStream(const std::string& uuid);
  void NotifyDropsChanged(const std::string& uuid, uint32_t drops);
  void NotifyResetDrops(const std::string& uuid);
  void MessageReceived(xpc_connection_t connection, xpc_object_t event);
  void ConnectionInterrupted();
  void SetupHandlersForType(EWrapperType role);

 private:
  using Handler = void (CXpcWrapper::*)(xpc_connection_t, xpc_object_t);
  // Shared with the connections' handlers, which run only while the wrapper lives.
  struct SGate {
    base::CSharedMutex mutex;
    CXpcWrapper* wrapper GUARDED_BY(mutex) = nullptr;
  };
  struct SAnnounced {
    std::string name;
    VideoResolutionType resolution;
    std::vector<VideoResolutionType> resolutions;
    uint32_t latency;
    int64_t hostTime;
  };

  void IsAlive(xpc_connection_t connection, xpc_object_t message);
  void VideoFrame(xpc_connection_t connection, xpc_object_t message);
  void DeviceCreated(xpc_connection_t connection, xpc_object_t message);
  void DeviceRemoved(xpc_connection_t connection, xpc_object_t message);
  void DeviceStartStream(xpc_connection_t connection, xpc_object_t message);
  void DeviceStopStream(xpc_connection_t connection, xpc_object_t message);
  void DropsChanged(xpc_connection_t connection, xpc_object_t message);
  void ShowStatistics(xpc_connection_t connection, xpc_object_t message);
  void ResetDrops(xpc_connection_t connection, xpc_object_t message);

  // An event handler that calls the method only while the wrapper lives.
  xpc_handler_t Gated(Handler method, xpc_connection_t connection);
  void OnServiceEvent(xpc_connection_t connection, xpc_object_t event);
  void OnPeerConnection(xpc_connection_t listener, xpc_object_t event);
  void OnPeerMessage(xpc_connection_t connection, xpc_object_t event);

  bool RegisterLocked(IObserver* observer, EWrapperType role, bool* producerPresent) REQUIRES(m_RegisterMutex);
  void UnregisterLocked() REQUIRES(m_RegisterMutex);
  bool Fail(const char* error);
  // Lists the camera and tells the service; false while unregistered.
  bool Announce(const std::string& uuid, const SAnnounced& camera) REQUIRES(m_DeviceMutex);
  // Takes the camera off the list and tells the service, or the next one.
  void Withdraw(const std::string& uuid) REQUIRES(m_DeviceMutex);
  // After a re-registration: the new service learns this process's cameras and streams.
  void Restore();
  void RetryRegistration();
  std::vector<IObserver*> Observers();
  // The service connection (+1), or null while unregistered.
  xpc_connection_t Service();
  int64_t Port();
  // Sends a new message with the keys `fill` puts in; false while unregistered.
  bool Post(assistant::EMessage number, const std::function<void(xpc_object_t)>& fill);

  std::shared_ptr<SGate> m_Gate;
  base::CMutex m_RegisterMutex;  // one registration, unregistration or re-registration at a time
  base::CMutex m_DeviceMutex;    // one camera announcement, removal or re-announcement at a time; before m_Mutex
  mutable base::CMutex m_Mutex;
  EWrapperType m_Role GUARDED_BY(m_Mutex) = Consumer;
  std::string m_Error GUARDED_BY(m_Mutex);
  xpc_connection_t m_Listener GUARDED_BY(m_Mutex) = nullptr;
  xpc_connection_t m_Service GUARDED_BY(m_Mutex) = nullptr;
  int64_t m_Port GUARDED_BY(m_Mutex) = 0;
  std::map<assistant::EMessage, Handler> m_Handlers GUARDED_BY(m_Mutex);
  std::vector<IObserver*> m_Observers GUARDED_BY(m_Mutex);
  std::vector<xpc_connection_t> m_Peers GUARDED_BY(m_Mutex);  // accepted from the listener

  // What a new service has to learn again.
  std::vector<std::pair<std::string, SAnnounced>> m_Announced GUARDED_BY(m_Mutex);  // producer: CreateDevice sent
  std::set<std::string> m_UnsentRemovals GUARDED_BY(m_Mutex);                       // producer: RemoveDevice not sent
  std::set<std::pair<std::string, int64_t>> m_Requests GUARDED_BY(m_Mutex);         // producer: StartStream received
  std::set<std::pair<std::string, int64_t>> m_StaleRequests GUARDED_BY(m_Mutex);    // producer: of a lost service
  std::map<std::string, VideoResolutionType> m_Started GUARDED_BY(m_Mutex);         // consumer: StartStream sent

  base::CMutex m_RetryMutex;  // never held while waiting for a registration
  std::thread m_Retry GUARDED_BY(m_RetryMutex);
  std::condition_variable m_StopRetry;
  bool m_Stopping GUARDED_BY(m_Mutex) = false;
};

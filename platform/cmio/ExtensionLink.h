#pragma once
// This process's connections to camera-extension runtimes: one link per
// provider's service, the devices and streams it last listed, and the queues of
// the streams this process opened as a camera user.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/cmio/CoreMediaIO.h"
#include "platform/cmio/Listeners.h"
#include "platform/cmio/SimpleQueue.h"
#include "platform/cmioext/SurfaceCache.h"
#include "platform/iosurface/IOSurface.h"
#include "platform/xpc/Xpc.h"

namespace cmio {

struct SStreamInfo {
  CMIOObjectID id;
  int direction;  // 0 source, 1 sink
};

struct SDeviceInfo {
  CMIOObjectID id;
  std::string name, uid;
  std::vector<SStreamInfo> streams;
};

class CLink;

// The process's view of the runtimes: provider connections, listeners and the
// queues of the streams it opened.
class CClient {
 public:
  static CClient& Get();

  std::shared_ptr<CLink> LinkForBundle(const std::string& bundle);
  std::shared_ptr<CLink> LinkOf(CMIOObjectID object);
  std::vector<std::shared_ptr<CLink>> Links();

  CListeners& Listeners() { return m_Listeners; }
  void Notify(CMIOObjectID object, const std::vector<CMIOObjectPropertySelector>& selectors);

  void AddSourceQueue(CMIOStreamID stream, CMSimpleQueueRef queue);
  cf::CRef<CMSimpleQueueRef> SourceQueue(CMIOStreamID stream);

 private:
  base::CMutex m_Mutex;
  std::vector<std::shared_ptr<CLink>> m_Links GUARDED_BY(m_Mutex);
  CListeners m_Listeners;
  std::map<CMIOStreamID, cf::CRef<CMSimpleQueueRef>> m_SourceQueues GUARDED_BY(m_Mutex);
};

// One connection to a provider's service.
class CLink : public std::enable_shared_from_this<CLink> {
 public:
  static std::shared_ptr<CLink> Connect(const std::string& bundle);
  ~CLink() { Close(); }

  void Close();
  bool Alive();
  const std::string& Bundle() const { return m_Bundle; }
  CMIOObjectID Provider();

  // The reply of an operation (+1 in the holder), null with the link gone or a
  // non-zero status in `status`.
  xpc_object_t Request(const char* op, xpc_object_t message = nullptr, OSStatus* status = nullptr);
  // The reply of an "enqueue" of the picture on `surface`, as Request's; with no
  // reply, QueueIsFull while the runtime holds too many pictures.
  xpc_object_t Enqueue(xpc_object_t message, IOSurfaceRef surface, OSStatus* status);

  std::vector<SDeviceInfo> Devices();
  // Those of the pictures this process's sink streams enqueued that the
  // connection's cache keeps (CSurfaceSender::CachedDescriptors).
  std::vector<int> SinkCachedDescriptors(bool alone) { return m_Sink.CachedDescriptors(alone); }
  bool Owns(CMIOObjectID object);

 private:
  CLink(std::string bundle, xpc_connection_t c);

  void Remember(xpc_object_t reply);
  void Event(xpc_object_t event);
  void Frame(xpc_object_t event);

  const std::string m_Bundle;
  base::CMutex m_Mutex;
  xpc_connection_t m_Connection GUARDED_BY(m_Mutex);
  bool m_Alive GUARDED_BY(m_Mutex) = true;
  CMIOObjectID m_Provider GUARDED_BY(m_Mutex) = 0;
  std::vector<SDeviceInfo> m_Devices GUARDED_BY(m_Mutex);
  cmioext::CSurfaceReceiver m_Pictures;  // frames to this process's camera users
  cmioext::CSurfaceSender m_Sink;        // pictures this process's sink streams enqueue
};

}  // namespace cmio

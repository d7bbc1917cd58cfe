#pragma once
// The socket front end of the extension runtime: publishes a provider under its
// service name (the extension's bundle identifier) and serves CoreMediaIO clients
// over XPC connections, one runtime client per connection. Pictures travel as
// IOSurfaces ('420f' in sealed memfds).
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/cmioext/CMIOExtensionRuntime.h"
#include "platform/cmioext/SurfaceCache.h"
#include "platform/xpc/Xpc.h"

namespace cmioext {

class CExtensionService : public ICMIOExtensionObserver, public std::enable_shared_from_this<CExtensionService> {
 public:
  // Null when the service socket cannot be made.
  static std::shared_ptr<CExtensionService> Start(const CMIOExtensionProviderRef& provider,
                                                  const std::string& serviceName);
  ~CExtensionService() override;
  // Closes the socket and every connection.
  void Stop();

  void DevicesChanged() override;
  void PropertiesChanged(CMIOObjectID object, const CMIOExtensionPropertyStates& states) override;
  void SampleBufferSent(const CMIOExtensionStreamRef& stream, const CMIOExtensionClientRef& client,
                        CMSampleBufferRef sampleBuffer, UInt64 hostTimeInNanoseconds) override;

 private:
  struct SPeer {
    explicit SPeer(xpc_connection_t c)
        : connection(static_cast<xpc_connection_t>(xpc_retain(c))), pictures(HandBackOn(c)) {}
    ~SPeer() { xpc_release(connection); }
    const xpc_connection_t connection;
    CMIOExtensionClientRef client;
    CSurfaceReceiver pictures;  // its sink enqueues
    CSurfaceSender frames;      // to it as a camera user
  };
  explicit CExtensionService(const CMIOExtensionProviderRef& provider) : m_Runtime(provider) {}
  void Accept(xpc_connection_t connection);
  void Handle(const std::shared_ptr<SPeer>& peer, xpc_object_t message);
  void Gone(const std::shared_ptr<SPeer>& peer);
  OSStatus Enqueue(const std::shared_ptr<SPeer>& peer, xpc_object_t message, xpc_object_t reply);
  void Broadcast(xpc_object_t message);

  CMIOExtensionRuntime m_Runtime;
  xpc_connection_t m_Listener = nullptr;
  base::CMutex m_Mutex;
  std::map<xpc_connection_t, std::shared_ptr<SPeer>> m_Peers GUARDED_BY(m_Mutex);
  uint64_t m_NextClient GUARDED_BY(m_Mutex) = 0;
};

}  // namespace cmioext

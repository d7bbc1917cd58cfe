#pragma once
// The runtime side of the camera-extension framework: what clients (a front end,
// a test) ask of a provider's model, each source call on its framework queue.
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/cmioext/CMIOExtension.h"

class CMIOExtensionRuntime {
 public:
  explicit CMIOExtensionRuntime(CMIOExtensionProviderRef provider) : m_Provider(std::move(provider)) {}
  const CMIOExtensionProviderRef& provider() const { return m_Provider; }

  // A client comes and goes; a departing client's streams are stopped, once each.
  OSStatus Connect(const CMIOExtensionClientRef& client);
  void Disconnect(const CMIOExtensionClientRef& client);

  CMIOExtensionDeviceRef FindDevice(CMIOObjectID id) const;
  CMIOExtensionStreamRef FindStream(CMIOObjectID id) const;

  // Properties of the provider, a device or a stream, by object id.
  OSStatus AvailableProperties(CMIOObjectID object, CMIOExtensionProperties& out);
  OSStatus GetProperties(CMIOObjectID object, const CMIOExtensionProperties& names, CMIOExtensionPropertyStates& out);
  // The frame sizes of a stream's formats, in their order; !str for no stream.
  OSStatus FormatSizes(CMIOObjectID stream, std::vector<CMVideoDimensions>& out);
  OSStatus SetProperties(CMIOObjectID object, const CMIOExtensionPropertyStates& states);

  // A client starts and stops a stream; it streams only once its start succeeded.
  OSStatus StartStream(const CMIOExtensionClientRef& client, CMIOObjectID stream);
  OSStatus StopStream(const CMIOExtensionClientRef& client, CMIOObjectID stream);

  // The sink queue of a client: bounded, reset by the client.
  static constexpr size_t kSinkQueueCapacity = 8;
  OSStatus EnqueueSampleBuffer(const CMIOExtensionClientRef& client, CMIOObjectID stream,
                               CMSampleBufferRef sampleBuffer);
  OSStatus ResetSinkQueue(const CMIOExtensionClientRef& client, CMIOObjectID stream);
  OSStatus SinkQueueCount(const CMIOExtensionClientRef& client, CMIOObjectID stream, size_t& count);

 private:
  const CMIOExtensionProviderRef m_Provider;
};

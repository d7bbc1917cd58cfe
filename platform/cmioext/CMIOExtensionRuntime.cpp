/*
 * Serves client requests against a provider's model. It finds objects by id, forwards property and
 * stream calls to the matching source protocol on the provider's framework queue, and turns source
 * outcomes and thrown NSErrors into CMIO status codes. StartStream, StopStream and Disconnect keep
 * each stream's list of streaming clients. Disconnect also marks the client gone on sink streams,
 * after which its starts and enqueues on those streams are refused. The sink queue calls take only
 * the stream's mutex, never the framework queue, and keep up to kSinkQueueCapacity buffers per
 * client id.
 */
#include "platform/cmioext/CMIOExtensionRuntime.h"

#include <algorithm>

OSStatus CMIOExtensionRuntime::Connect(const CMIOExtensionClientRef& client) {
  OSStatus status = kCMIOHardwareNoError;
  // Sync blocks until the lambda has run, so capturing status by reference is valid. A thrown
  // NSError's code is returned as the status, so a source refuses a client with a code of its own
  // choosing.
  m_Provider->frameworkQueue()->Sync([&]() {
    std::shared_ptr<CMIOExtensionProviderSource> source = m_Provider->source();
    if (!source) {
      status = kCMIOHardwareBadObjectError;
      return;
    }
    try {
      source->connect(client);
    } catch (const NSError& e) {
      status = static_cast<OSStatus>(e.code());
    }
  });
  return status;
}

void CMIOExtensionRuntime::Disconnect(const CMIOExtensionClientRef& client) {
  m_Provider->frameworkQueue()->Sync([&]() {
    for (const CMIOExtensionDeviceRef& device : m_Provider->devices()) {
      for (const CMIOExtensionStreamRef& stream : device->streams()) {
        bool wasStreaming = false;
        {
          base::CLockGuard lock(stream->m_Mutex);
          auto it = std::find(stream->m_Streaming.begin(), stream->m_Streaming.end(), client);
          if (it != stream->m_Streaming.end()) {
            stream->m_Streaming.erase(it);
            wasStreaming = true;
          }
          // The client's queued sink buffers are dropped. On sink streams its id is recorded as
          // gone, so a later EnqueueSampleBuffer returns !obj and StartStream refuses. The record
          // is keyed by client id, so a new client object with the same id is refused too.
          stream->m_SinkQueues.erase(client->clientID());
          if (stream->m_Direction == CMIOExtensionStreamDirection::sink) stream->m_Gone.insert(client->clientID());
        }
        // stopStream runs after the stream's mutex is released, and only for a client that was
        // streaming, so each start is matched by one stop. Its errors are ignored.
        std::shared_ptr<CMIOExtensionStreamSource> source = stream->source();
        if (wasStreaming && source) {
          try {
            source->stopStream();
          } catch (const NSError&) {
          }
        }
      }
    }
    // The provider source hears of the departure only after every stream stop has run.
    if (std::shared_ptr<CMIOExtensionProviderSource> source = m_Provider->source()) source->disconnect(client);
  });
}

// Linear scan over a snapshot of the provider's devices; nullptr when no device has the id.
CMIOExtensionDeviceRef CMIOExtensionRuntime::FindDevice(CMIOObjectID id) const {
  for (const CMIOExtensionDeviceRef& d : m_Provider->devices())
    if (d->objectID() == id) return d;
  return nullptr;
}

// Same scan over every device's streams, so stream ids are looked up across the whole provider.
CMIOExtensionStreamRef CMIOExtensionRuntime::FindStream(CMIOObjectID id) const {
  for (const CMIOExtensionDeviceRef& d : m_Provider->devices())
    for (const CMIOExtensionStreamRef& s : d->streams())
      if (s->objectID() == id) return s;
  return nullptr;
}

namespace {

// Runs `body` on the framework queue with the source of the object, whichever
// kind it is; !obj when there is none.
template <typename F>
OSStatus WithSource(const CMIOExtensionRuntime& runtime, CMIOObjectID object, F body) {
  // The status stays !obj unless the id names the provider, a device or a stream whose source is
  // still alive. The provider id is tested first, then devices, then streams, so exactly one of p,
  // d and s is non-null when body runs.
  OSStatus status = kCMIOHardwareBadObjectError;
  runtime.provider()->frameworkQueue()->Sync([&]() {
    std::shared_ptr<CMIOExtensionProviderSource> p;
    std::shared_ptr<CMIOExtensionDeviceSource> d;
    std::shared_ptr<CMIOExtensionStreamSource> s;
    if (object == runtime.provider()->objectID())
      p = runtime.provider()->source();
    else if (CMIOExtensionDeviceRef device = runtime.FindDevice(object))
      d = device->source();
    else if (CMIOExtensionStreamRef stream = runtime.FindStream(object))
      s = stream->source();
    if (!p && !d && !s) return;
    status = kCMIOHardwareNoError;
    body(p.get(), d.get(), s.get());
  });
  return status;
}

}  // namespace

OSStatus CMIOExtensionRuntime::AvailableProperties(CMIOObjectID object, CMIOExtensionProperties& out) {
  return WithSource(*this, object, [&](CMIOExtensionProviderSource* p, CMIOExtensionDeviceSource* d,
                                       CMIOExtensionStreamSource* s) {
    out = p ? p->availableProperties() : d ? d->availableProperties() : s->availableProperties();
  });
}

OSStatus CMIOExtensionRuntime::GetProperties(CMIOObjectID object, const CMIOExtensionProperties& names,
                                             CMIOExtensionPropertyStates& out) {
  return WithSource(*this, object, [&](CMIOExtensionProviderSource* p, CMIOExtensionDeviceSource* d,
                                       CMIOExtensionStreamSource* s) {
    // out is replaced, not merged, by whatever states the source returns.
    if (p)
      out = p->providerProperties(names).propertiesDictionary();
    else if (d)
      out = d->deviceProperties(names).propertiesDictionary();
    else
      out = s->streamProperties(names).propertiesDictionary();
  });
}

OSStatus CMIOExtensionRuntime::FormatSizes(CMIOObjectID stream, std::vector<CMVideoDimensions>& out) {
  // found tells a stream apart from a provider or device id, for which WithSource still reports
  // success. So a device id gives !str, and an unknown id gives !obj.
  bool found = false;
  const OSStatus status =
      WithSource(*this, stream, [&](CMIOExtensionProviderSource*, CMIOExtensionDeviceSource*, CMIOExtensionStreamSource* s) {
        if (!s) return;
        found = true;
        // Sizes are appended in format order; out is not cleared first.
        for (const CMIOExtensionStreamFormatRef& f : s->formats())
          out.push_back(CMVideoFormatDescriptionGetDimensions(f->formatDescription()));
      });
  return status == kCMIOHardwareNoError && !found ? kCMIOHardwareBadStreamError : status;
}

OSStatus CMIOExtensionRuntime::SetProperties(CMIOObjectID object, const CMIOExtensionPropertyStates& states) {
  return WithSource(*this, object, [&](CMIOExtensionProviderSource* p, CMIOExtensionDeviceSource* d,
                                       CMIOExtensionStreamSource* s) {
    // Every given state is copied unchecked into a fresh properties object of the object's kind,
    // so the source receives exactly the names the caller sent.
    const auto fill = [&](CMIOExtensionObjectProperties& props) {
      for (const auto& [name, state] : states) props.setPropertyState(state, name);
    };
    if (p) {
      CMIOExtensionProviderProperties props;
      fill(props);
      p->setProviderProperties(props);
    } else if (d) {
      CMIOExtensionDeviceProperties props;
      fill(props);
      d->setDeviceProperties(props);
    } else {
      CMIOExtensionStreamProperties props;
      fill(props);
      s->setStreamProperties(props);
    }
  });
}

OSStatus CMIOExtensionRuntime::StartStream(const CMIOExtensionClientRef& client, CMIOObjectID streamID) {
  // !str covers an unknown stream, a stream whose source is gone, and a null client; every other
  // refusal is nope.
  OSStatus status = kCMIOHardwareBadStreamError;
  m_Provider->frameworkQueue()->Sync([&]() {
    CMIOExtensionStreamRef stream = FindStream(streamID);
    std::shared_ptr<CMIOExtensionStreamSource> source = stream ? stream->source() : nullptr;
    if (!source || !client) return;
    {
      base::CLockGuard lock(stream->m_Mutex);
      // A client streams a given stream at most once at a time. This check and the later push_back
      // are separate locked sections, with the source calls between them made outside the lock.
      if (std::find(stream->m_Streaming.begin(), stream->m_Streaming.end(), client) != stream->m_Streaming.end() ||
          stream->m_Gone.count(client->clientID())) {
        status = kCMIOHardwareIllegalOperationError;
        return;
      }
    }
    // Authorization is asked before startStream, so an unauthorized client never starts the
    // source. A failed start leaves the client off the streaming list.
    if (!source->authorizedToStartStream(client)) {
      status = kCMIOHardwareIllegalOperationError;
      return;
    }
    try {
      source->startStream();
    } catch (const NSError&) {
      status = kCMIOHardwareIllegalOperationError;
      return;
    }
    base::CLockGuard lock(stream->m_Mutex);
    stream->m_Streaming.push_back(client);
    status = kCMIOHardwareNoError;
  });
  return status;
}

OSStatus CMIOExtensionRuntime::StopStream(const CMIOExtensionClientRef& client, CMIOObjectID streamID) {
  OSStatus status = kCMIOHardwareBadStreamError;
  m_Provider->frameworkQueue()->Sync([&]() {
    CMIOExtensionStreamRef stream = FindStream(streamID);
    std::shared_ptr<CMIOExtensionStreamSource> source = stream ? stream->source() : nullptr;
    if (!source) return;
    {
      base::CLockGuard lock(stream->m_Mutex);
      auto it = std::find(stream->m_Streaming.begin(), stream->m_Streaming.end(), client);
      // A client that is not on the list gets stop. Otherwise it is removed before stopStream
      // runs, so the stop reports success even if the source throws.
      if (it == stream->m_Streaming.end()) {
        status = kCMIOHardwareNotRunningError;
        return;
      }
      stream->m_Streaming.erase(it);
    }
    status = kCMIOHardwareNoError;
    try {
      source->stopStream();
    } catch (const NSError&) {
    }
  });
  return status;
}

OSStatus CMIOExtensionRuntime::EnqueueSampleBuffer(const CMIOExtensionClientRef& client, CMIOObjectID streamID,
                                                   CMSampleBufferRef sampleBuffer) {
  // Runs on the caller's thread, not the framework queue; only the stream's mutex orders it
  // against the other sink calls and Disconnect.
  CMIOExtensionStreamRef stream = FindStream(streamID);
  if (!stream || stream->direction() != CMIOExtensionStreamDirection::sink) return kCMIOHardwareBadStreamError;
  // The type check rejects an object that is not a sample buffer with nope instead of queueing it.
  if (!client || CFGetTypeID(sampleBuffer) != CMSampleBufferGetTypeID()) return kCMIOHardwareIllegalOperationError;
  base::CLockGuard lock(stream->m_Mutex);
  if (stream->m_Gone.count(client->clientID())) return kCMIOHardwareBadObjectError;
  // operator[] creates the client's queue on its first enqueue.
  auto& queue = stream->m_SinkQueues[client->clientID()];
  // With kSinkQueueCapacity at 8, a ninth buffer arriving while eight are queued is refused with
  // nope and not stored.
  if (queue.buffers.size() >= kSinkQueueCapacity) return kCMIOHardwareIllegalOperationError;
  queue.buffers.push_back(cf::CRef<CMSampleBufferRef>::Retained(sampleBuffer));
  return kCMIOHardwareNoError;
}

OSStatus CMIOExtensionRuntime::ResetSinkQueue(const CMIOExtensionClientRef& client, CMIOObjectID streamID) {
  CMIOExtensionStreamRef stream = FindStream(streamID);
  if (!stream || stream->direction() != CMIOExtensionStreamDirection::sink || !client)
    return kCMIOHardwareBadStreamError;
  std::vector<cf::CRef<CMSampleBufferRef>> dropped;  // released outside the lock
  // Declared after dropped, so this guard is destroyed first. Only the buffers are swapped out;
  // the queue entry and its sequence number stay.
  base::CLockGuard lock(stream->m_Mutex);
  auto it = stream->m_SinkQueues.find(client->clientID());
  if (it != stream->m_SinkQueues.end()) dropped.swap(it->second.buffers);
  return kCMIOHardwareNoError;
}

OSStatus CMIOExtensionRuntime::SinkQueueCount(const CMIOExtensionClientRef& client, CMIOObjectID streamID,
                                              size_t& count) {
  CMIOExtensionStreamRef stream = FindStream(streamID);
  if (!stream || stream->direction() != CMIOExtensionStreamDirection::sink || !client)
    return kCMIOHardwareBadStreamError;
  base::CLockGuard lock(stream->m_Mutex);
  auto it = stream->m_SinkQueues.find(client->clientID());
  // A client that never enqueued counts 0 instead of failing.
  count = it == stream->m_SinkQueues.end() ? 0 : it->second.buffers.size();
  return kCMIOHardwareNoError;
}

/*
 * Implements the two stream sources of a camera on a shared base. The base turns the camera's
 * codes into stream formats once, at construction. It creates the framework stream with the
 * subclass as its source and reaches the owning device source through the device for start, stop
 * and format changes. Each stream is built through Create, which makes the framework stream once
 * the object is held by a shared_ptr. The source stream passes start and stop to the device
 * source, and the sink admits one client at a time and hands out the sample buffers that client
 * sends.
 */
#include "webcam/ZunoVirtualWebcam/StreamSources.h"

#include "platform/cmioext/Log.h"
#include "webcam/ZunoVirtualWebcam/DeviceSource.h"

namespace zuno_webcam {
namespace {

// 1001/30000 of a second per frame, about 29.97 frames per second. It is the minimum and maximum
// duration of every format and the reported frame duration.
const CMTime kFrameDuration = CMTimeMake(1001, 30000);

// One format per distinct size, in the order the codes first name it.
std::vector<CMIOExtensionStreamFormatRef> MakeFormats(const std::vector<VideoResolutionType>& codes) {
  // Every format uses the same biplanar full-range 4:2:0 pixel format. Example: codes 720p, 1080p,
  // 720p give two formats, 720p first. None or _count gives a 0 x 0 format.
  std::vector<CMIOExtensionStreamFormatRef> formats;
  for (VideoResolutionType code : codes) {
    const CMVideoDimensions size = getDimensions(code);
    CMVideoFormatDescriptionRef description = nullptr;
    CMVideoFormatDescriptionCreate(kCFAllocatorDefault, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, size.width,
                                   size.height, nullptr, &description);
    // held releases this function's reference to the description at the end of each pass.
    cf::CRef<CMVideoFormatDescriptionRef> held(description);
    auto format = std::make_shared<CMIOExtensionStreamFormat>(description, kFrameDuration, kFrameDuration);
    bool known = false;
    // A duplicate is built in full and then discarded.
    for (const CMIOExtensionStreamFormatRef& f : formats) known = known || f->isEqual(*format);
    if (!known) formats.push_back(format);
  }
  return formats;
}

// Prefixes each sink log line with the type name, as in ZunoVirtualWebcamStreamSink::stopStream().
void LogSink(const char* operation) { os_log("%s::%s", "ZunoVirtualWebcamStreamSink", operation); }

}  // namespace

// The format list is fixed here; m_Stream stays null until CreateStream runs.
ZunoVirtualWebcamStreamBase::ZunoVirtualWebcamStreamBase(CMIOExtensionDeviceRef d,
                                                         const std::vector<VideoResolutionType>& formats,
                                                         const char* deinitLine)
    : device(std::move(d)), _streamFormats(MakeFormats(formats)), m_DeinitLine(deinitLine) {}

ZunoVirtualWebcamStreamBase::~ZunoVirtualWebcamStreamBase() { os_log("%s", m_DeinitLine); }

void ZunoVirtualWebcamStreamBase::CreateStream(const std::string& localizedName, const std::string& streamID,
                                               CMIOExtensionStreamDirection direction,
                                               const std::weak_ptr<CMIOExtensionStreamSource>& self) {
  // The stream is given self as a weak_ptr and uses the host time clock.
  m_Stream = std::make_shared<CMIOExtensionStream>(localizedName, streamID, direction,
                                                   CMIOExtensionStreamClockType::hostTime, self);
}

void ZunoVirtualWebcamStreamBase::setActiveFormatIndex(int64_t index) {
  // The index is stored as given. An index past the last format is kept and only logged, and a
  // negative one is not logged.
  m_ActiveFormatIndex = index;
  if (index >= static_cast<int64_t>(_streamFormats.size())) os_log_error("Invalid index");
}

std::shared_ptr<ZunoVirtualWebcamDeviceSource> ZunoVirtualWebcamStreamBase::DeviceSource() const {
  // dynamic_pointer_cast yields null both when the device has no source and when it is another
  // type. Either case ends the process through FatalError, and the message names which one.
  std::shared_ptr<CMIOExtensionDeviceSource> source = device->source();
  auto deviceSource = std::dynamic_pointer_cast<ZunoVirtualWebcamDeviceSource>(source);
  if (!deviceSource) oslog::FatalError("Unexpected source type " + std::string(source ? "other" : "nil"));
  return deviceSource;
}

void ZunoVirtualWebcamStreamBase::StoreActiveFormatIndex(const CMIOExtensionStreamProperties& properties) {
  if (std::optional<int64_t> index = properties.activeFormatIndex()) setActiveFormatIndex(*index);
}

void ZunoVirtualWebcamStreamBase::FillStreamProperties(const CMIOExtensionProperties& properties,
                                                       CMIOExtensionStreamProperties& out) const {
  // The active format index is reported as 0 whatever m_ActiveFormatIndex holds.
  if (properties.count(CMIOExtensionPropertyStreamActiveFormatIndex)) out.setActiveFormatIndex(0);
  if (properties.count(CMIOExtensionPropertyStreamFrameDuration)) out.setFrameDuration(kFrameDuration);
}

// ---- Source stream

std::shared_ptr<ZunoVirtualWebcamStreamSource> ZunoVirtualWebcamStreamSource::Create(
    const std::string& localizedName, const std::string& streamID, const std::vector<VideoResolutionType>& formats,
    CMIOExtensionDeviceRef device) {
  std::shared_ptr<ZunoVirtualWebcamStreamSource> self(
      new ZunoVirtualWebcamStreamSource(std::move(device), formats, "stream source deinit"));
  self->CreateStream(localizedName, streamID, CMIOExtensionStreamDirection::source, self);
  return self;
}

CMIOExtensionProperties ZunoVirtualWebcamStreamSource::availableProperties() {
  return {CMIOExtensionPropertyStreamActiveFormatIndex, CMIOExtensionPropertyStreamFrameDuration};
}

CMIOExtensionStreamProperties ZunoVirtualWebcamStreamSource::streamProperties(
    const CMIOExtensionProperties& properties) {
  CMIOExtensionStreamProperties out;
  FillStreamProperties(properties, out);
  return out;
}

void ZunoVirtualWebcamStreamSource::setStreamProperties(const CMIOExtensionStreamProperties& properties) {
  // Requests without an active format index are ignored. Otherwise the index is stored and the
  // device source is told of the change.
  if (!properties.activeFormatIndex()) return;
  StoreActiveFormatIndex(properties);
  DeviceSource()->notifyFormatChanged();
}

// Any client may start the source stream.
bool ZunoVirtualWebcamStreamSource::authorizedToStartStream(const CMIOExtensionClientRef&) { return true; }
void ZunoVirtualWebcamStreamSource::startStream() { DeviceSource()->startStreaming(); }
void ZunoVirtualWebcamStreamSource::stopStream() { DeviceSource()->stopStreaming(); }

// ---- Sink stream

std::shared_ptr<ZunoVirtualWebcamStreamSink> ZunoVirtualWebcamStreamSink::Create(
    const std::string& localizedName, const std::string& streamID, const std::vector<VideoResolutionType>& formats,
    CMIOExtensionDeviceRef device) {
  std::shared_ptr<ZunoVirtualWebcamStreamSink> self(
      new ZunoVirtualWebcamStreamSink(std::move(device), formats, "stream sink deinit"));
  self->CreateStream(localizedName, streamID, CMIOExtensionStreamDirection::sink, self);
  return self;
}

CMIOExtensionProperties ZunoVirtualWebcamStreamSink::availableProperties() {
  return {CMIOExtensionPropertyStreamActiveFormatIndex,         CMIOExtensionPropertyStreamFrameDuration,
          CMIOExtensionPropertyStreamSinkBufferQueueSize,       CMIOExtensionPropertyStreamSinkBuffersRequiredForStartup,
          CMIOExtensionPropertyStreamSinkBufferUnderrunCount,   CMIOExtensionPropertyStreamSinkEndOfData};
}

CMIOExtensionStreamProperties ZunoVirtualWebcamStreamSink::streamProperties(const CMIOExtensionProperties& properties) {
  CMIOExtensionStreamProperties out;
  FillStreamProperties(properties, out);
  // The sink reports a queue of one buffer and needs one buffer to start.
  if (properties.count(CMIOExtensionPropertyStreamSinkBufferQueueSize)) out.setSinkBufferQueueSize(1);
  if (properties.count(CMIOExtensionPropertyStreamSinkBuffersRequiredForStartup))
    out.setSinkBuffersRequiredForStartup(1);
  return out;
}

void ZunoVirtualWebcamStreamSink::setStreamProperties(const CMIOExtensionStreamProperties& properties) {
  // The sink stores a new index without telling the device source.
  StoreActiveFormatIndex(properties);
}

bool ZunoVirtualWebcamStreamSink::authorizedToStartStream(const CMIOExtensionClientRef& client) {
  LogSink("authorizedToStartStream(for:)");
  // While the framework lists any streaming client, a new one is refused and m_Client keeps the
  // earlier client.
  if (!m_Stream->streamingClients().empty()) return false;
  m_Client = client;
  return true;
}

void ZunoVirtualWebcamStreamSink::startStream() {
  LogSink("startStream()");
  // DeviceSource runs first, so a device with a wrong source ends the process before the busy
  // check can throw.
  std::shared_ptr<ZunoVirtualWebcamDeviceSource> deviceSource = DeviceSource();
  if (!m_Stream->streamingClients().empty()) throw StreamError(StreamError::alreadyExists);
  // Nothing starts when no client was admitted.
  if (m_Client) deviceSource->startStreamingSink(m_Client);
}

void ZunoVirtualWebcamStreamSink::stopStream() {
  LogSink("stopStream()");
  DeviceSource()->stopStreamingSink();
}

ZunoVirtualWebcamStreamSink::SConsumed ZunoVirtualWebcamStreamSink::consumeSampleBuffer(
    const CMIOExtensionClientRef& client) {
  // The block gets either an error or a buffer. The results are read only after
  // consumeSampleBufferFromClient returns, so if the block has not run by then, sampleBuffer is
  // still null and the RuntimeError is thrown.
  SConsumed result{};
  bool failed = false;
  std::optional<NSError> error;
  m_Stream->consumeSampleBufferFromClient(
      client, [&](CMSampleBufferRef buffer, UInt64 sequence, CMIOExtensionStreamDiscontinuityFlags flags, bool more,
                  const NSError* e) {
        if (e) {
          // The error is copied into the optional so it can be thrown after the call.
          error.emplace(*e);
          failed = true;
          return;
        }
        // A later run of the block overwrites an earlier result.
        result = SConsumed{cf::CRef<CMSampleBufferRef>::Retained(buffer), sequence, flags, more};
      });
  if (failed) throw *error;
  if (!result.sampleBuffer) throw Errors(Errors::RuntimeError, "Sample buffer is nil");
  return result;
}

}  // namespace zuno_webcam

/*
 * Declares the stream classes built on CMIOExtensionStreamSource. A base holds the format list,
 * the framework stream and the active format index, and two subclasses differ in direction and
 * property set. Objects come only from the subclasses' Create functions, since no constructor is
 * public.
 */
#pragma once
// The two stream sources of a camera: the source stream camera users open and the
// sink stream the application feeds.
#include <memory>
#include <string>
#include <vector>

#include "platform/cmioext/CMIOExtension.h"
#include "webcam/ZunoVirtualWebcam/SharedTypes.h"

namespace zuno_webcam {

// Only declared here; DeviceSource returns it, and StreamSources.cpp includes the full definition.
class ZunoVirtualWebcamDeviceSource;

// The sink refusing a second start while it streams.
class StreamError : public NSError {
 public:
  enum ECase { alreadyExists };
  // Carries kCMIOHardwareIllegalOperationError; the case value itself is not stored.
  explicit StreamError(ECase) : NSError(kCMIOHardwareIllegalOperationError, "Stream already exists") {}
};

// Both stream sources: the formats of the codes and the stored active format index.
class ZunoVirtualWebcamStreamBase : public CMIOExtensionStreamSource {
 public:
  ~ZunoVirtualWebcamStreamBase() override;
  const CMIOExtensionStreamRef& stream() const { return m_Stream; }
  // Returns a copy of the list built at construction.
  std::vector<CMIOExtensionStreamFormatRef> formats() override { return _streamFormats; }
  int64_t activeFormatIndex() const { return m_ActiveFormatIndex; }
  void setActiveFormatIndex(int64_t index);

 protected:
  ZunoVirtualWebcamStreamBase(CMIOExtensionDeviceRef device, const std::vector<VideoResolutionType>& formats,
                              const char* deinitLine);
  void CreateStream(const std::string& localizedName, const std::string& streamID,
                    CMIOExtensionStreamDirection direction, const std::weak_ptr<CMIOExtensionStreamSource>& self);
  // The device's source as the device source; anything else ends the process.
  std::shared_ptr<ZunoVirtualWebcamDeviceSource> DeviceSource() const;
  void StoreActiveFormatIndex(const CMIOExtensionStreamProperties& properties);
  void FillStreamProperties(const CMIOExtensionProperties& properties, CMIOExtensionStreamProperties& out) const;

  // Null until CreateStream runs inside Create.
  CMIOExtensionStreamRef m_Stream;
  // DeviceSource reaches the owning device source through this device.
  const CMIOExtensionDeviceRef device;
  std::vector<CMIOExtensionStreamFormatRef> _streamFormats;
  int64_t m_ActiveFormatIndex = 0;  // framework queue only

 private:
  // Logged by the destructor; each subclass passes its own text.
  const char* const m_DeinitLine;
};

class ZunoVirtualWebcamStreamSource : public ZunoVirtualWebcamStreamBase {
 public:
  static std::shared_ptr<ZunoVirtualWebcamStreamSource> Create(const std::string& localizedName,
                                                               const std::string& streamID,
                                                               const std::vector<VideoResolutionType>& formats,
                                                               CMIOExtensionDeviceRef device);
  CMIOExtensionProperties availableProperties() override;
  CMIOExtensionStreamProperties streamProperties(const CMIOExtensionProperties& properties) override;
  void setStreamProperties(const CMIOExtensionStreamProperties& properties) override;
  bool authorizedToStartStream(const CMIOExtensionClientRef& client) override;
  void startStream() override;
  void stopStream() override;

 private:
  using ZunoVirtualWebcamStreamBase::ZunoVirtualWebcamStreamBase;
};

class ZunoVirtualWebcamStreamSink : public ZunoVirtualWebcamStreamBase {
 public:
  static std::shared_ptr<ZunoVirtualWebcamStreamSink> Create(const std::string& localizedName,
                                                             const std::string& streamID,
                                                             const std::vector<VideoResolutionType>& formats,
                                                             CMIOExtensionDeviceRef device);
  CMIOExtensionProperties availableProperties() override;
  CMIOExtensionStreamProperties streamProperties(const CMIOExtensionProperties& properties) override;
  void setStreamProperties(const CMIOExtensionStreamProperties& properties) override;
  bool authorizedToStartStream(const CMIOExtensionClientRef& client) override;
  void startStream() override;
  void stopStream() override;

  // Filled from the framework's block by consumeSampleBuffer. A returned value never holds a null
  // sampleBuffer, since that case throws.
  struct SConsumed {
    cf::CRef<CMSampleBufferRef> sampleBuffer;
    UInt64 sequenceNumber;
    CMIOExtensionStreamDiscontinuityFlags discontinuity;
    bool hasMoreSampleBuffers;
  };
  // Throws the framework's NSError, or Errors::RuntimeError when it hands over no buffer.
  SConsumed consumeSampleBuffer(const CMIOExtensionClientRef& client);

  // The client last admitted by authorizedToStartStream; empty until one is admitted.
  const CMIOExtensionClientRef& client() const { return m_Client; }

 private:
  using ZunoVirtualWebcamStreamBase::ZunoVirtualWebcamStreamBase;
  // Set when a client is admitted; stopStream does not clear it.
  CMIOExtensionClientRef m_Client;  // framework queue only
};

}  // namespace zuno_webcam

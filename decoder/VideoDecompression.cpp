/*
 * Keeps one VideoToolbox decompression session and the format description put on each sample
 * buffer, both driven from the decoder thread. ApplyFormat on key frames keeps or replaces the
 * session, Decode wraps a payload and submits it, and Recreate, DropCurrentDescription and Close
 * recover or tear down. m_Ready, which gates decoding, turns true only once a session is created.
 * Deliver runs on the output thread and touches only the observer, the counter and the queue's
 * statistics.
 */
#include "decoder/VideoDecompression.h"

#include "decoder/ConsoleLine.h"
#include "decoder/FrameQueues.h"

CVideoDecompression::CVideoDecompression(VTDecompressionOutputCallback callback, void* decoder,
                                         IVideoDecoderObserver* observer)
    : m_Callback{callback, decoder}, m_Observer(observer) {}

CVideoDecompression::~CVideoDecompression() { Close(); }

// E.g. a key frame repeating 1280x720 settings is accepted and its description released, with the
// old one staying current. If the session rejects one, say for 1920x1080, m_Ready clears, a new
// session is made and videoDecoderOnStarted(1920, 1080, 0, 0) is reported.
bool CVideoDecompression::ApplyFormat(CMFormatDescriptionRef description) {
  if (m_Session) {
    const bool accepted = VTDecompressionSessionCanAcceptFormatDescription(m_Session, description);
    m_Ready = m_Ready && accepted;
    if (!accepted) WriteCoreInfoLine("Restart decompression session due to changed videoFormatDescription");
  }
  if (m_Ready) {
    // Without a current description (after -12902) the accepted one becomes
    // current, so sample buffers carry one again.
    if (!m_Current)
      m_Current = description;
    else
      CFRelease(description);
    return true;
  }
  if (m_Current) CFRelease(m_Current);
  m_Current = nullptr;
  // CreateSession releases the old session first. On failure m_Ready stays false, so frames are
  // skipped until a key frame succeeds.
  if (!CreateSession(description)) {
    CFRelease(description);
    return false;
  }
  const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(description);
  m_Observer->videoDecoderOnStarted(size.width, size.height, 0, 0);
  m_Ready = true;
  m_Current = description;
  return true;
}

OSStatus CVideoDecompression::Decode(uint8_t* data, size_t size, CMTime presentationTime, void* frameRefCon,
                                     std::atomic<int32_t>& decoding, EStage& stage) {
  CMBlockBufferRef block = nullptr;
  // kCFAllocatorNull as the block allocator makes the block refer to the payload without ever
  // freeing it.
  OSStatus status = CMBlockBufferCreateWithMemoryBlock(kCFAllocatorDefault, data, size, kCFAllocatorNull, nullptr, 0,
                                                       size, 0, &block);
  if (status != 0 || !block) {
    stage = EStage::BlockBuffer;
    return status;
  }
  // Only the presentation time is set; decode time and duration stay invalid.
  const CMSampleTimingInfo timing{kCMTimeInvalid, presentationTime, kCMTimeInvalid};
  CMSampleBufferRef sample = nullptr;
  status = CMSampleBufferCreate(kCFAllocatorDefault, block, true, nullptr, nullptr, m_Current, 1, 1, &timing, 1, &size,
                                &sample);
  if (status != 0 || !sample) {
    CFRelease(block);
    stage = EStage::SampleBuffer;
    return status;
  }
  // Counting before the call means the output callback's decrement cannot precede the increment.
  ++decoding;
  status = VTDecompressionSessionDecodeFrame(m_Session, sample, 0, frameRefCon, nullptr);
  CFRelease(block);
  CFRelease(sample);
  stage = EStage::Decode;
  return status;
}

void CVideoDecompression::Recreate() {
  // A failed re-creation leaves no session: wait for parameter sets again, as
  // after any failed creation, instead of failing every later frame.
  if (m_Current && CreateSession(m_Current)) return;
  // Clearing m_Ready and the description sends the next key frame down ApplyFormat's creation
  // path.
  ReleaseSession();
  m_Ready = false;
  DropCurrentDescription();
}

void CVideoDecompression::DropCurrentDescription() {
  if (m_Current) CFRelease(m_Current);
  m_Current = nullptr;
}

void CVideoDecompression::Close() {
  ReleaseSession();
  DropCurrentDescription();
  m_Ready = false;
}

bool CVideoDecompression::CreateSession(CMFormatDescriptionRef description) {
  ReleaseSession();
  // First ask for a hardware decoder; if creation fails or yields no session, retry without that
  // requirement.
  const void* keys[] = {kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder};
  const void* values[] = {kCFBooleanTrue};
  CFDictionaryRef decoderOptions =
      CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  const OSStatus status =
      VTDecompressionSessionCreate(kCFAllocatorDefault, description, decoderOptions, nullptr, &m_Callback, &m_Session);
  if (decoderOptions) CFRelease(decoderOptions);
  if (status != 0 || !m_Session) {
    m_Session = nullptr;
    // The system's own choice of decoder, software allowed.
    VTDecompressionSessionCreate(kCFAllocatorDefault, description, nullptr, nullptr, &m_Callback, &m_Session);
  }
  return m_Session != nullptr;
}

void CVideoDecompression::ReleaseSession() {
  if (!m_Session) return;
  VTDecompressionSessionInvalidate(m_Session);
  CFRelease(m_Session);
  m_Session = nullptr;
}

CVideoDecompression::EOutput CVideoDecompression::Deliver(IVideoDecoderObserver* observer,
                                                          const CVideoFrameQueue& queue,
                                                          std::atomic<int32_t>& decoding, void* frameRefCon,
                                                          OSStatus status, CVImageBufferRef imageBuffer,
                                                          CMTime presentationTime) {
  // Decrementing first counts out every submitted frame, failed outputs included.
  --decoding;
  if (status != 0) return EOutput::Error;
  if (!imageBuffer) return EOutput::NoImage;
  if (!(presentationTime.flags & kCMTimeFlags_Valid)) return EOutput::InvalidTime;
  auto frame = std::make_shared<CDecodedVideoFrameIOS>(static_cast<uint64_t>(presentationTime.value), imageBuffer);
  // frameRefCon carries the frame's arrival time back to the picture.
  frame->m_RecvHostTime = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(frameRefCon));
  SVideoDecoderBacklog backlog{queue.Queued(), decoding.load()};
  observer->videoDecoderDidDecodeVideoFrame(std::move(frame), &backlog);
  return EOutput::Delivered;
}

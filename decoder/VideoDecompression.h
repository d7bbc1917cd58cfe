#pragma once
// What both video decoders do with VideoToolbox on their threads: the
// decompression session, the format description it was made for or accepted,
// the ready flag, the parameter-set step, decoding one payload, and the common
// part of the output callback.
#include <atomic>
#include <cstdint>

#include "decoder/VideoDecoder.h"
#include "platform/videotoolbox/VideoToolbox.h"

class CVideoFrameQueue;

class CVideoDecompression {
 public:
  CVideoDecompression(VTDecompressionOutputCallback callback, void* decoder, IVideoDecoderObserver* observer);
  ~CVideoDecompression();
  CVideoDecompression(const CVideoDecompression&) = delete;
  CVideoDecompression& operator=(const CVideoDecompression&) = delete;

  // Parameter-set step with a description made from a key frame's parameter
  // sets (the call takes over its reference). False when no session can decode
  // with them; reports videoDecoderOnStarted for a new session.
  bool ApplyFormat(CMFormatDescriptionRef description);
  bool Ready() const { return m_Ready; }

  enum class EStage { BlockBuffer, SampleBuffer, Decode };
  // Decodes the bytes where they lie (length-prefixed NAL units) with the
  // current description; counts the frame into `decoding` before the decode call.
  // On an error status `stage` says which call failed.
  OSStatus Decode(uint8_t* data, size_t size, CMTime presentationTime, void* frameRefCon,
                  std::atomic<int32_t>& decoding, EStage& stage);
  // After a decode call failed with -12911 or -12903: a new session for the
  // current description, or, when none results, waiting for parameter sets.
  void Recreate();
  // After -12902 (H.265): no description is current until a key frame brings one.
  void DropCurrentDescription();
  // Invalidates and releases the session; releases the description.
  void Close();

  enum class EOutput { Delivered, Error, NoImage, InvalidTime };
  // The common part of the output callbacks: counts the frame out and hands a
  // picture to the observer, or says why there is none.
  static EOutput Deliver(IVideoDecoderObserver* observer, const CVideoFrameQueue& queue,
                         std::atomic<int32_t>& decoding, void* frameRefCon, OSStatus status,
                         CVImageBufferRef imageBuffer, CMTime presentationTime);

 private:
  bool CreateSession(CMFormatDescriptionRef description);
  void ReleaseSession();

  const VTDecompressionOutputCallbackRecord m_Callback;
  IVideoDecoderObserver* const m_Observer;
  VTDecompressionSessionRef m_Session = nullptr;
  CMFormatDescriptionRef m_Current = nullptr;
  bool m_Ready = false;
};

// The per-frame reference carried through the session: the frame's arrival time.
inline void* FrameRefCon(const CEncodedFrame& frame) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(frame.m_RecvHostTime));
}
// The frame's payload, rewritten in place by the decoders (the session hands the
// frame on and never reads its bytes again).
inline uint8_t* MutablePayload(const CEncodedFrame& frame) {
  return const_cast<uint8_t*>(static_cast<const uint8_t*>(frame.GetData()));
}

/*
 * A decoded picture holds its own retained reference to the pixel buffer until it is destroyed.
 */
#include "decoder/VideoDecoder.h"

CDecodedVideoFrameIOS::CDecodedVideoFrameIOS(uint64_t timestamp, CVPixelBufferRef pixelBuffer)
    : IDecodedVideoFrame(timestamp), m_PixelBuffer(CVPixelBufferRetain(pixelBuffer)) {}

CDecodedVideoFrameIOS::~CDecodedVideoFrameIOS() {
  if (m_PixelBuffer) CVPixelBufferRelease(m_PixelBuffer);
}

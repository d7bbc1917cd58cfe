#pragma once
// A decoded '420f' picture as a file: its two planes packed (NV12), or as PNG.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/CoreVideo.h"

namespace probe {

// Luma rows, then the rows of interleaved Cb/Cr, without row padding.
struct SNv12 {
  size_t width = 0, height = 0;
  size_t chromaWidth = 0, chromaHeight = 0;  // in Cb/Cr pairs
  std::vector<uint8_t> bytes;
};

// Empty bytes when the buffer's planes cannot be read.
SNv12 PackNv12(CVPixelBufferRef picture);
bool WriteNv12(const SNv12& picture, const QString& path);
// RGB by the BT.709 full-range matrix.
bool WritePng(const SNv12& picture, const QString& path);

}  // namespace probe

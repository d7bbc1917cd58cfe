/*
 * Copies a decoded two-plane picture out of a CoreVideo pixel buffer into an SNv12 with its row
 * padding removed. That packing is then written either as raw bytes or, converted to RGB through
 * QImage, as a PNG. Both writers return false on empty bytes, so nothing is written for a picture
 * PackNv12 could not read.
 */
#include "tests/probe/ProbePicture.h"

#include <QFile>
#include <QImage>

#include <algorithm>

namespace probe {

SNv12 PackNv12(CVPixelBufferRef picture) {
  SNv12 out;
  // If the lock fails, every size is zero and bytes stay empty.
  if (CVPixelBufferLockBaseAddress(picture, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) return out;
  out.width = CVPixelBufferGetWidthOfPlane(picture, 0);
  out.height = CVPixelBufferGetHeightOfPlane(picture, 0);
  out.chromaWidth = CVPixelBufferGetWidthOfPlane(picture, 1);
  out.chromaHeight = CVPixelBufferGetHeightOfPlane(picture, 1);
  const size_t rows[2] = {out.height, out.chromaHeight};
  // Chroma rows hold Cb/Cr pairs at two bytes each, e.g. a chromaWidth of 960 gives 1920 bytes per
  // row.
  const size_t rowBytes[2] = {out.width, out.chromaWidth * 2};
  bool readable = true;
  for (size_t plane = 0; plane < 2; ++plane) {
    const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(picture, plane));
    const size_t stride = CVPixelBufferGetBytesPerRowOfPlane(picture, plane);
    // Once a plane is unreadable, no more rows are copied from either plane.
    readable = readable && base && stride >= rowBytes[plane];
    for (size_t r = 0; readable && r < rows[plane]; ++r)
      out.bytes.insert(out.bytes.end(), base + r * stride, base + r * stride + rowBytes[plane]);
  }
  CVPixelBufferUnlockBaseAddress(picture, kCVPixelBufferLock_ReadOnly);
  // WritePng reads pair x/2 of chroma row y/2, so a chroma plane smaller than half the luma plane
  // (e.g. under 960 pairs for width 1920) empties the bytes; the sizes are kept.
  if (!readable || out.chromaWidth * 2 < out.width || out.chromaHeight * 2 < out.height) out.bytes.clear();
  return out;
}

bool WriteNv12(const SNv12& picture, const QString& path) {
  QFile file(path);
  if (picture.bytes.empty() || !file.open(QIODevice::WriteOnly)) return false;
  const auto size = qint64(picture.bytes.size());
  return file.write(reinterpret_cast<const char*>(picture.bytes.data()), size) == size;
}

bool WritePng(const SNv12& picture, const QString& path) {
  if (picture.bytes.empty()) return false;
  QImage image(int(picture.width), int(picture.height), QImage::Format_RGB888);
  if (image.isNull()) return false;
  // The chroma rows start right after the width × height luma bytes.
  const uint8_t* chroma = picture.bytes.data() + picture.width * picture.height;
  // Adding 0.5 before truncation rounds to nearest; the result is clamped to 0..255.
  const auto clamp = [](float v) { return uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
  for (size_t y = 0; y < picture.height; ++y) {
    const uint8_t* luma = picture.bytes.data() + y * picture.width;
    // Each chroma row serves two luma rows, and each pair serves two neighbouring pixels.
    const uint8_t* pairs = chroma + (y / 2) * picture.chromaWidth * 2;
    uint8_t* rgb = image.scanLine(int(y));
    for (size_t x = 0; x < picture.width; ++x) {
      const float l = luma[x];
      // Cb and Cr are centred at 128, while luma is used as is (full range).
      const float cb = float(pairs[(x / 2) * 2]) - 128.0f;
      const float cr = float(pairs[(x / 2) * 2 + 1]) - 128.0f;
      rgb[3 * x] = clamp(l + 1.5748f * cr);
      rgb[3 * x + 1] = clamp(l - 0.187324f * cb - 0.468124f * cr);
      rgb[3 * x + 2] = clamp(l + 1.8556f * cb);
    }
  }
  return image.save(path, "PNG");
}

}  // namespace probe

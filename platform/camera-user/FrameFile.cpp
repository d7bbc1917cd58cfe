/*
 * Reads records in order until end of file, a head with the wrong magic, a plane size above
 * 3840×2160×2 bytes, or a short read. The records read before that point are kept.
 */
#include "platform/camera-user/FrameFile.h"

namespace camera_user {

std::vector<SFrame> ReadFrames(const char* path) {
  std::vector<SFrame> frames;
  FILE* f = std::fopen(path, "rb");
  if (!f) return frames;
  SFrame frame;
  while (std::fread(&frame.head, sizeof frame.head, 1, f) == 1 && frame.head.magic == kFrameMagic &&
         frame.head.bytes <= 3840u * 2160u * 2u) {
    frame.planes.resize(frame.head.bytes);
    if (std::fread(frame.planes.data(), 1, frame.planes.size(), f) != frame.planes.size()) break;
    frames.push_back(frame);
  }
  std::fclose(f);
  return frames;
}

}  // namespace camera_user

// Writes one placeholder animation file: zuno_animation_gen <width> <height> <output>.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "resources/AnimationEncoder.h"

// Renders every frame into memory first, since EncodeAnimation needs all the pictures to build its
// tables.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <width> <height> <output>\n", argv[0]);
    return 2;
  }
  const uint32_t width = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const uint32_t height = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  // strtoul gives 0 for text that is not a number, so the lower bound also rejects such arguments;
  // the upper bounds cap the size at 3840 x 2160.
  if (width < 2 || height < 2 || width > 3840 || height > 2160) {
    std::fprintf(stderr, "bad size %s x %s\n", argv[1], argv[2]);
    return 2;
  }
  std::vector<std::vector<uint8_t>> pictures;
  for (uint32_t f = 0; f < animation::kAnimationFrames; ++f)
    pictures.push_back(animation::RenderAnimationFrame(width, height, f, animation::kAnimationFrames));
  const std::vector<uint8_t> file = animation::EncodeAnimation(width, height, pictures);
  FILE* out = std::fopen(argv[3], "wb");
  // Checking fclose as well catches a write that fails only when the buffered data is flushed.
  if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}

#include "hosts/camera-user/FrameFile.h"

#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace camera_user {
namespace {

// All of the runs, however many calls the file takes; `runs` is used up.
bool WriteAll(int fd, iovec* runs, int count) {
  while (count > 0) {
    const ssize_t written = ::writev(fd, runs, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    size_t left = static_cast<size_t>(written);
    while (count > 0 && left >= runs->iov_len) {
      left -= runs->iov_len;
      ++runs;
      --count;
    }
    if (count > 0) {
      runs->iov_base = static_cast<uint8_t*>(runs->iov_base) + left;
      runs->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

bool WriteFrame(int fd, SFrameHead head, const SPlaneRows (&planes)[2]) {
  head.bytes = 0;
  for (const SPlaneRows& p : planes)
    if (p.base) head.bytes += static_cast<uint32_t>(p.row * p.rows);
  // Rows that follow one another in memory (all of a plane without padding,
  // and the chroma plane right after the luma) make one run. Zeroed, as gcc
  // cannot tell that only the runs already added are read.
  iovec runs[std::min(IOV_MAX, 1024)] = {};
  int count = 0;
  const auto add = [&](const uint8_t* from, size_t size) {
    if (size == 0) return true;
    if (count > 0 && static_cast<uint8_t*>(runs[count - 1].iov_base) + runs[count - 1].iov_len == from) {
      runs[count - 1].iov_len += size;
      return true;
    }
    if (count == static_cast<int>(sizeof runs / sizeof runs[0])) {
      if (!WriteAll(fd, runs, count)) return false;
      count = 0;
    }
    runs[count++] = {const_cast<uint8_t*>(from), size};
    return true;
  };
  if (!add(reinterpret_cast<const uint8_t*>(&head), sizeof head)) return false;
  for (const SPlaneRows& p : planes)
    for (size_t r = 0; p.base && r < p.rows; ++r)
      if (!add(p.base + r * p.stride, p.row)) return false;
  return WriteAll(fd, runs, count);
}

std::vector<SFrame> CFrameReader::ReadNew() {
  std::vector<SFrame> frames;
  FILE* f = std::fopen(m_Path.c_str(), "rb");
  if (!f) return frames;
  // Only what was written before this call: a writer faster than this reader
  // would otherwise keep it here for ever.
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && fseeko(f, m_Offset, SEEK_SET) == 0) {
    SFrame frame;
    while (std::fread(&frame.head, sizeof frame.head, 1, f) == 1 && frame.head.magic == kFrameMagic &&
           frame.head.bytes <= 3840u * 2160u * 2u &&
           m_Offset + static_cast<long long>(sizeof frame.head + frame.head.bytes) <= st.st_size) {
      frame.planes.resize(frame.head.bytes);
      if (std::fread(frame.planes.data(), 1, frame.planes.size(), f) != frame.planes.size()) break;
      m_Offset += static_cast<long long>(sizeof frame.head + frame.planes.size());
      frames.push_back(std::move(frame));
    }
  }
  std::fclose(f);
  return frames;
}

std::vector<SFrame> ReadFrames(const char* path) { return CFrameReader(path).ReadNew(); }

}  // namespace camera_user

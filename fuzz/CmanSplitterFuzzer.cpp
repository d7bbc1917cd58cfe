// Cuts the input into reads whose sizes the input's first bytes choose and feeds them
// through the splitter with the carry-over the client's reader keeps.
#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>

#include "cameraman/CameramanFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t step_a = size_t(data[0]) + 1;
  const size_t step_b = size_t(data[1]) * 16 + 1;
  data += 2;
  size -= 2;
  QList<QByteArray> payloads;
  QByteArray carry;
  bool odd = false;
  for (size_t pos = 0; pos < size;) {
    const size_t n = std::min(size - pos, odd ? step_b : step_a);
    odd = !odd;
    const QByteArray block = carry + QByteArray(reinterpret_cast<const char*>(data + pos), int(n));
    pos += n;
    const int done = cameraman::ByteStreamSplitter(block, payloads);
    if (done < 0 || done > block.size()) abort();
    carry = block.mid(done);
    // What is carried is never more than one frame's header and largest payload.
    if (size_t(carry.size()) > cameraman::kMaxFramePayload + cameraman::kFrameHeaderSize) abort();
  }
  for (const QByteArray& p : payloads)
    if (size_t(p.size()) > cameraman::kMaxFramePayload) abort();
  return 0;
}

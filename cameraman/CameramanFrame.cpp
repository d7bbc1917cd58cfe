/*
 * Wraps payloads in frames of a four-byte magic, a four-byte length and the payload, and splits
 * received byte blocks back into payloads. The splitter reads the magic and length through
 * CByteReader and stops at the first incomplete frame. On a bad magic or an oversized length it
 * logs through WriteLog and gives up the whole block.
 */
#include "cameraman/CameramanFrame.h"

#include "base/ByteReader.h"
#include "cameraman/ClientLog.h"

#include <exception>

namespace cameraman {

namespace {
constexpr uint32_t kMagic = 0x434D414Eu;  // "CMAN"
}

QByteArray PackCameramanFrame(const QByteArray& payload) {
  const uint32_t length = uint32_t(payload.size());
  QByteArray frame;
  frame.reserve(payload.size() + kFrameHeaderSize);
  frame.append("CMAN", 4);
  // Writes the length starting from its top byte: a 300-byte payload gives the bytes 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) frame.append(char((length >> shift) & 0xFF));
  frame.append(payload);
  return frame;
}

int ByteStreamSplitter(const QByteArray& block, QList<QByteArray>& payloads) {
  const int size = block.size();
  int pos = 0;
  // Runs while a header and at least one more byte remain, so a tail of fewer than 9 bytes stays
  // unconsumed for the next read; that includes a zero-length frame at the very end.
  while (size - pos >= kFrameHeaderSize + 1) {
    base::CByteReader header(block.constData() + pos, size_t(size - pos));
    const uint32_t magic = header.U32();
    if (magic != kMagic) {
      base::CByteReader raw(block.constData() + pos, 4);
      WriteLog(QStringLiteral("[%1]: Invalid packet magic '%2' !")
                   .arg(QStringLiteral("ByteStreamSplitter"))
                   .arg(raw.U32LE()),
               kLogInfo);
      return size;
    }
    const uint32_t length = header.U32();
    if (length > kMaxFramePayload) {
      WriteLog(QStringLiteral("[%1]: Invalid packet length %2 !").arg(QStringLiteral("ByteStreamSplitter")).arg(length),
               kLogInfo);
      return size;
    }
    // An incomplete payload ends the loop with pos still at this frame's header, so the caller
    // keeps the whole frame; a header followed by 5 of 10 payload bytes leaves pos unchanged.
    if (length > header.left()) break;
    try {
      payloads.append(QByteArray(reinterpret_cast<const char*>(header.Take(length)), int(length)));
    } catch (const std::exception& e) {
      WriteLog(QStringLiteral("[%1]: Error: %2\n  pos=%3, content_len=%4\n  in_data=\"%5\"\nout_data=\"%6\"")
                   .arg(QStringLiteral("ByteStreamSplitter"), QString::fromUtf8(e.what()))
                   .arg(pos)
                   .arg(length)
                   .arg(QString::fromUtf8(block.constData() + kFrameHeaderSize),
                        QString::fromUtf8(block.constData() + pos + kFrameHeaderSize)),
               kLogInfo);
    } catch (...) {
      WriteLog(QStringLiteral("[%1]: Error: pos=%2, content_len=%3\n  in_data=\"%4\"\nout_data=\"%5\"")
                   .arg(QStringLiteral("ByteStreamSplitter"))
                   .arg(pos)
                   .arg(length)
                   .arg(QString::fromUtf8(block.constData() + kFrameHeaderSize),
                        QString::fromUtf8(block.constData() + pos + kFrameHeaderSize)),
               kLogInfo);
    }
    // Advances past the header and payload even when the append threw, so a failed frame is
    // skipped, not retried. Example: a 13-byte frame followed by 3 bytes gives pos 13; then 3 < 9
    // ends the loop.
    pos += kFrameHeaderSize + int(length);
  }
  return pos;
}

}  // namespace cameraman

#pragma once
// CMAN framing: "CMAN", a 32-bit big-endian payload length, one JSON payload.
#include <QByteArray>
#include <QList>

namespace cameraman {

constexpr int kFrameHeaderSize = 8;
// Control messages are small JSON texts; a larger length is treated as corruption so
// that a hostile length never makes the reader buffer without bound.
constexpr uint32_t kMaxFramePayload = 1u << 20;

QByteArray PackCameramanFrame(const QByteArray& payload);

// Appends the payload of every complete frame at the front of `block` to `payloads`.
// Returns how many bytes of `block` are done with: the frames taken, or the whole block
// when a bad magic or an oversized length made the rest unusable. The bytes after that
// position are the start of an incomplete frame, which the reader carries into its next
// read.
int ByteStreamSplitter(const QByteArray& block, QList<QByteArray>& payloads);

}  // namespace cameraman

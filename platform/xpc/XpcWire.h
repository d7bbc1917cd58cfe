#pragma once
// Messages on the wire: one SOCK_SEQPACKET datagram per message, holding one value
// of the layer's binary encoding, the envelope [id, reply-to, body]. Descriptor
// objects inside the body are dictionaries {"$xpc": kind, "fd": index} whose index
// names a descriptor of the datagram's SCM_RIGHTS list.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/DescriptorPassing.h"
#include "platform/xpc/XpcObjects.h"

namespace xpc {

constexpr size_t kMaxDatagram = 64 * 1024;
constexpr size_t kMaxDescriptors = platform::kMaxPassedDescriptors;

struct SEnvelope {
  uint64_t id = 0;
  uint64_t replyTo = 0;
};

// False for bodies holding what the wire cannot carry (a key "$xpc", too many
// descriptors, too deep or too large). The descriptors are borrowed from the body.
bool EncodeMessage(const SEnvelope& envelope, CDictionary* body, std::vector<uint8_t>& out, std::vector<int>& fds);

// The body (+1), or null for anything but exactly one well-formed message whose
// descriptor objects each name a distinct descriptor of the right kind (a surface a
// sealable memfd, an endpoint a packet socket). Takes over every descriptor in
// `fds`: used ones go into the objects, the rest are closed, all on failure.
CDictionary* DecodeMessage(const uint8_t* bytes, size_t length, std::vector<int>& fds, SEnvelope& envelope);

// Sends one datagram without SIGPIPE, waiting up to kFullPeerWaitMs while the peer's
// queue is full; false when it did not go.
constexpr int kFullPeerWaitMs = 200;
bool SendDatagram(int socket, const std::vector<uint8_t>& bytes, const std::vector<int>& fds);

enum class EReceive { Message, Dropped, Closed, Again };
// One datagram into `bytes` (resized to its length) and its descriptors (close on
// exec). A truncated datagram, or one whose descriptors did not all arrive, is
// Dropped with every descriptor closed.
EReceive ReceiveDatagram(int socket, std::vector<uint8_t>& bytes, std::vector<int>& fds);

}  // namespace xpc

/*
 * Turns XPC message bodies into single datagrams of the binary CF encoding and back, and moves
 * those datagrams over non-blocking packet sockets together with their descriptors. Encoding walks
 * the body with ToCF, which swaps each surface or endpoint object for a small marker dictionary
 * and appends that object's descriptor to `fds`, so a marker's index is the descriptor's position
 * in the SCM_RIGHTS list. Decoding runs the other way through a CDecoder bound to the received
 * descriptors. Value checks for a marker before FromCF, and Descriptor hands each index out at
 * most once. CloseUnused then closes whatever no object took.
 */
#include "platform/xpc/XpcWire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/DescriptorPassing.h"
#include "platform/cf/BinaryCoding.h"
#include "platform/iosurface/IOSurface.h"

namespace xpc {
namespace {

// Any body dictionary with a key equal to kMarkerKey is refused on both sides, so ordinary data
// can never be mistaken for a descriptor marker.
constexpr const char* kMarkerKey = "$xpc";
constexpr const char* kIndexKey = "fd";
constexpr const char* kSurfaceKind = "surface";
constexpr const char* kEndpointKind = "endpoint";

using CFRefT = cf::CRef<CFTypeRef>;

// Returns a +1 string, or null when the text cannot be made into a UTF-8 CFString; ToCF treats a
// null key as a failed encode.
CFStringRef Text(const std::string& s) { return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8); }

CFTypeRef Number(int64_t v) { return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v); }

// The values are borrowed; the CF type callbacks retain them in the new dictionary, which is
// returned at +1.
CFTypeRef Pair(const char* k1, CFTypeRef v1, const char* k2, CFTypeRef v2) {
  cf::CRef<CFStringRef> key1(Text(k1)), key2(Text(k2));
  const void* keys[] = {key1.get(), key2.get()};
  const void* values[] = {v1, v2};
  return CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// The CF value of an XPC value (+1), or null when the wire cannot carry it.
CFTypeRef ToCF(CObject* o, std::vector<int>& fds, int depth) {
  // EncodeMessage passes depth 1 for the body and each nested array or dictionary adds one, so
  // nesting deeper than cf::kMaxDepth makes the whole encode fail.
  if (!o || depth > cf::kMaxDepth) return nullptr;
  if (o->type == XPC_TYPE_INT64) return Number(static_cast<CInt64*>(o)->value);
  if (o->type == XPC_TYPE_STRING) return Text(static_cast<CString*>(o)->text);
  // Retained so that the caller's release of a +1 result also balances for the shared boolean
  // constants.
  if (o->type == XPC_TYPE_BOOL) return CFRetain(static_cast<CBool*>(o)->value ? kCFBooleanTrue : kCFBooleanFalse);
  if (o->type == XPC_TYPE_ARRAY) {
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (auto& v : static_cast<CArray*>(o)->values) {
      // The element is owned by this CRef and retained by the array on append, so it stays alive
      // after the CRef releases it.
      CFRefT element(ToCF(v.get(), fds, depth + 1));
      if (!element) {
        CFRelease(array);
        return nullptr;
      }
      CFArrayAppendValue(array, element.get());
    }
    return array;
  }
  if (o->type == XPC_TYPE_DICTIONARY) {
    CFMutableDictionaryRef dict =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (auto& e : static_cast<CDictionary*>(o)->entries) {
      cf::CRef<CFStringRef> key(Text(e.first));
      CFRefT value(ToCF(e.second.get(), fds, depth + 1));
      // A single bad entry (marker key, unconvertible key or value) drops the half-built
      // dictionary and fails the encode.
      if (e.first == kMarkerKey || !key || !value) {
        CFRelease(dict);
        return nullptr;
      }
      CFDictionarySetValue(dict, key.get(), value.get());
    }
    return dict;
  }
  if (o->type == XPC_TYPE_IOSURFACE || o->type == XPC_TYPE_ENDPOINT) {
    // The descriptor is borrowed, not duplicated. For a body with two surfaces, fds becomes {a, b}
    // and the markers carry indices 0 and 1.
    if (fds.size() >= kMaxDescriptors) return nullptr;
    fds.push_back(static_cast<CDescriptor*>(o)->fd);
    cf::CRef<CFStringRef> kind(Text(o->type == XPC_TYPE_IOSURFACE ? kSurfaceKind : kEndpointKind));
    CFRefT index(Number(static_cast<int64_t>(fds.size() - 1)));
    return Pair(kMarkerKey, kind.get(), kIndexKey, index.get());
  }
  // Any other type cannot be carried, and the null propagates up to fail EncodeMessage.
  return nullptr;
}

// Gives an empty string whenever CF cannot hand out a direct UTF-8 pointer for the string.
std::string TextOf(CFTypeRef s) {
  const char* p = CFStringGetCStringPtr(static_cast<CFStringRef>(s), kCFStringEncodingUTF8);
  return p ? p : std::string();
}

// F_GET_SEALS succeeds only on descriptors that support seals, such as memfds; for other
// descriptors fcntl returns -1.
bool IsMemfd(int fd) { return fcntl(fd, F_GET_SEALS) >= 0; }

bool IsPacketSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET;
}

class CDecoder {
 public:
  // m_Used runs parallel to the caller's descriptor vector and marks which indices an object has
  // already taken.
  explicit CDecoder(std::vector<int>& fds) : m_Fds(fds), m_Used(fds.size(), false) {}

  // The XPC value of a CF value (+1), or null.
  CObject* FromCF(CFTypeRef v) {
    const CFTypeID t = CFGetTypeID(v);
    if (t == CFStringGetTypeID()) return new CString(TextOf(v));
    if (t == CFBooleanGetTypeID()) return new CBool(CFBooleanGetValue(static_cast<CFBooleanRef>(v)));
    if (t == CFNumberGetTypeID()) {
      int64_t n = 0;
      if (!CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n)) return nullptr;
      return new CInt64(n);
    }
    if (t == CFArrayGetTypeID()) {
      // The array is held by a CObjectRef, so an early return on a bad element releases the
      // elements appended so far.
      auto array = CObjectRef(new CArray);
      const CFIndex n = CFArrayGetCount(static_cast<CFArrayRef>(v));
      for (CFIndex i = 0; i < n; ++i) {
        CObject* element = Value(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(v), i));
        if (!element) return nullptr;
        static_cast<CArray*>(array.get())->values.emplace_back(element);
      }
      return array.release();
    }
    if (t == CFDictionaryGetTypeID()) return Dictionary(static_cast<CFDictionaryRef>(v));
    return nullptr;
  }

  // Any dictionary still holding a marker key is refused before it is built. A marker that
  // Descriptor would not accept (extra entries, bad or reused index, wrong kind) therefore fails
  // the decode instead of arriving as plain data.
  CDictionary* Dictionary(CFDictionaryRef d) {
    const CFIndex n = CFDictionaryGetCount(d);
    std::vector<const void*> keys(n), values(n);
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i)
      if (CFGetTypeID(keys[i]) == CFStringGetTypeID() && TextOf(keys[i]) == kMarkerKey) return nullptr;
    auto dict = cf::CRef<CDictionary*>(new CDictionary);
    for (CFIndex i = 0; i < n; ++i) {
      // Only string keys can become entries, since CDictionary is keyed by std::string.
      if (CFGetTypeID(keys[i]) != CFStringGetTypeID()) return nullptr;
      CObject* value = Value(values[i]);
      if (!value) return nullptr;
      dict.get()->entries[TextOf(keys[i])] = CObjectRef(value);
    }
    return dict.release();
  }

  // A descriptor object for a marker, else the value itself (+1), or null.
  CObject* Value(CFTypeRef v) {
    // Markers must be tried first: if they went to Dictionary, it would reject them as carrying
    // the marker key.
    CObject* descriptor = Descriptor(v);
    return descriptor ? descriptor : FromCF(v);
  }

  // Closes every descriptor no object took.
  void CloseUnused() {
    // Descriptors taken by objects now belong to those objects. Clearing the caller's vector keeps
    // anyone from closing any of them a second time.
    for (size_t i = 0; i < m_Fds.size(); ++i)
      if (!m_Used[i]) close(m_Fds[i]);
    m_Fds.clear();
  }

 private:
  // A descriptor object for a marker dictionary (+1); null for any other value,
  // and a marker that is not exactly right makes m_Bad.
  CObject* Descriptor(CFTypeRef v) {
    if (CFGetTypeID(v) != CFDictionaryGetTypeID()) return nullptr;
    auto d = static_cast<CFDictionaryRef>(v);
    cf::CRef<CFStringRef> markerKey(Text(kMarkerKey)), indexKey(Text(kIndexKey));
    CFTypeRef kind = CFDictionaryGetValue(d, markerKey.get());
    if (!kind) return nullptr;
    CFTypeRef index = CFDictionaryGetValue(d, indexKey.get());
    int64_t i = -1;
    // The index must fall inside the received list and be unused. With two descriptors, index 2 is
    // refused, and a second marker naming index 0 is refused as well.
    if (CFDictionaryGetCount(d) != 2 || CFGetTypeID(kind) != CFStringGetTypeID() || !index ||
        CFGetTypeID(index) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(index), kCFNumberSInt64Type, &i) || i < 0 ||
        static_cast<size_t>(i) >= m_Fds.size() || m_Used[i])
      return nullptr;
    const int fd = m_Fds[i];
    const std::string k = TextOf(kind);
    // The kind must match what the descriptor really is. On a mismatch the index stays unused, so
    // CloseUnused closes it.
    if (k == kSurfaceKind && IsMemfd(fd)) {
      m_Used[i] = true;
      // The surface also gets the hold from iosurface::OpenHold, which the constructor takes over
      // along with fd.
      return new CDescriptor(XPC_TYPE_IOSURFACE, fd, iosurface::OpenHold(fd));
    }
    if (k == kEndpointKind && IsPacketSocket(fd)) {
      m_Used[i] = true;
      return new CDescriptor(XPC_TYPE_ENDPOINT, fd, -1);
    }
    return nullptr;
  }

  std::vector<int>& m_Fds;
  std::vector<bool> m_Used;
};

}  // namespace

// fds is filled in body order while ToCF runs; the envelope numbers go out as signed 64-bit CF
// numbers, and DecodeMessage casts them back to unsigned.
bool EncodeMessage(const SEnvelope& envelope, CDictionary* body, std::vector<uint8_t>& out, std::vector<int>& fds) {
  fds.clear();
  CFRefT cfBody(ToCF(body, fds, 1));
  if (!cfBody) return false;
  CFRefT id(Number(static_cast<int64_t>(envelope.id))), replyTo(Number(static_cast<int64_t>(envelope.replyTo)));
  const void* parts[] = {id.get(), replyTo.get(), cfBody.get()};
  CFRefT message(CFArrayCreate(nullptr, parts, 3, &kCFTypeArrayCallBacks));
  out.clear();
  // The encoded size must fit kMaxDatagram, the buffer ReceiveDatagram reads into, or the peer
  // would see it truncated.
  return cf::Encode(message.get(), out) && out.size() <= kMaxDatagram;
}

CDictionary* DecodeMessage(const uint8_t* bytes, size_t length, std::vector<int>& fds, SEnvelope& envelope) {
  // The decoder is built before anything can fail, so the CloseUnused call below covers the
  // descriptors on every path.
  CDecoder decoder(fds);
  CFRefT message(cf::Decode(bytes, length));
  CDictionary* body = nullptr;
  if (message && CFGetTypeID(message.get()) == CFArrayGetTypeID() &&
      CFArrayGetCount(static_cast<CFArrayRef>(message.get())) == 3) {
    auto array = static_cast<CFArrayRef>(message.get());
    int64_t id = 0, replyTo = 0;
    auto id_ = static_cast<CFNumberRef>(CFArrayGetValueAtIndex(array, 0));
    auto reply_ = static_cast<CFNumberRef>(CFArrayGetValueAtIndex(array, 1));
    CFTypeRef cfBody = CFArrayGetValueAtIndex(array, 2);
    if (CFGetTypeID(id_) == CFNumberGetTypeID() && CFGetTypeID(reply_) == CFNumberGetTypeID() &&
        CFNumberGetValue(id_, kCFNumberSInt64Type, &id) && CFNumberGetValue(reply_, kCFNumberSInt64Type, &replyTo) &&
        CFGetTypeID(cfBody) == CFDictionaryGetTypeID()) {
      // Dictionary returns null on any bad content; the envelope is written even then, so the
      // caller should go by the returned body.
      body = decoder.Dictionary(static_cast<CFDictionaryRef>(cfBody));
      envelope.id = static_cast<uint64_t>(id);
      envelope.replyTo = static_cast<uint64_t>(replyTo);
    }
  }
  decoder.CloseUnused();
  return body;
}

bool SendDatagram(int socket, const std::vector<uint8_t>& bytes, const std::vector<int>& fds) {
  // The descriptor count is checked before sending, since more than kMaxDescriptors cannot go in
  // one datagram.
  if (fds.size() > kMaxDescriptors) return false;
  // A packet socket's peer holds only a few unread datagrams (net.unix.max_dgram_qlen,
  // 10 by default): a reader a moment behind must not cost the message.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFullPeerWaitMs);
  // Each attempt is non-blocking, and MSG_NOSIGNAL turns a closed peer into an error instead of
  // SIGPIPE. A full queue is waited out with poll until the deadline.
  for (;;) {
    const ssize_t sent =
        platform::SendWithDescriptors(socket, bytes.data(), bytes.size(), fds, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) return sent == static_cast<ssize_t>(bytes.size());
    // ENOBUFS is treated like a full queue and retried; any other error fails at once.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd writable{socket, POLLOUT, 0};
    // The poll timeout is the time left, and an interrupted poll simply loops to retry the send.
    if (poll(&writable, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
}

EReceive ReceiveDatagram(int socket, std::vector<uint8_t>& bytes, std::vector<int>& fds) {
  // The buffer holds a datagram of exactly kMaxDatagram bytes; anything larger arrives flagged
  // MSG_TRUNC.
  bytes.resize(kMaxDatagram);
  int flags = 0;
  const ssize_t n = platform::ReceiveWithDescriptors(socket, bytes.data(), bytes.size(), fds, MSG_DONTWAIT, &flags);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? EReceive::Again : EReceive::Closed;
  // A zero-byte read with no descriptors is how a packet socket reports a closed peer, while an
  // empty datagram that carries descriptors still counts.
  if (n == 0 && fds.empty()) return EReceive::Closed;
  // MSG_CTRUNC means some descriptors did not fit the control buffer; the ones that did arrive are
  // closed so none leak.
  if (flags & (MSG_TRUNC | MSG_CTRUNC)) {
    for (int fd : fds) close(fd);
    fds.clear();
    return EReceive::Dropped;
  }
  bytes.resize(static_cast<size_t>(n));
  return EReceive::Message;
}

}  // namespace xpc

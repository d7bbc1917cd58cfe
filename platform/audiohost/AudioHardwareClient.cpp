// The client side of the audio host's socket: one connection per process, made
// on first use and again after the host went; a reader thread matches replies
// to requests and calls listeners.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audiohost/AudioHardware.h"
#include "platform/audiohost/HostProtocol.h"

using namespace audiohost;

namespace {

constexpr auto kReplyDeadline = std::chrono::seconds(10);

struct SListener {
  AudioObjectID object;
  AudioObjectPropertyAddress address;
  AudioObjectPropertyListenerProc proc;
  void* clientData;
};

class CConnection {
 public:
  // Open gives null when the path does not fit sun_path, or when the socket cannot be made or
  // connected. The reader thread's lambda holds a shared pointer to the connection, so the object
  // and its descriptor live at least until Read returns.
  static std::shared_ptr<CConnection> Open() {
    const std::string path = SocketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The test is ">=" because memcpy also copies the terminating NUL, so a path of sizeof
    // sun_path - 1 characters still fits.
    if (path.size() >= sizeof addr.sun_path) return nullptr;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return nullptr;
    }
    auto c = std::shared_ptr<CConnection>(new CConnection(fd));
    c->m_Reader = std::thread([c] { c->Read(); });
    c->m_Reader.detach();  // ends when the host goes or the process ends
    return c;
  }

  // Alive turns false once Read saw the peer go or a send failed; Connection() then replaces this
  // object.
  bool Alive() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return !m_Closed;
  }

  // The reply to one request, or null when the host is gone or silent.
  cf::CRef<CFDictionaryRef> Call(CFMutableDictionaryRef request) {
    // The slot for the id is made before the request is sent, because Read drops replies whose id
    // has no slot; a fast reply therefore always finds its place.
    std::unique_lock<std::mutex> lock(m_Mutex);
    const SInt64 id = ++m_NextID;
    Put(request, "id", id);
    m_Pending[id];
    // m_Mutex is released while sending so that the reader can keep delivering replies and
    // changes; m_SendMutex serializes sends from concurrent callers.
    lock.unlock();
    bool sent;
    {
      std::lock_guard<std::mutex> s(m_SendMutex);
      sent = SendMessage(m_Fd, request);
    }
    lock.lock();
    if (!sent) m_Closed = true;  // the host is gone: the next call connects anew
    // The wait ends when the slot is filled, when the connection closes, or after kReplyDeadline.
    // In the last two cases the slot is empty and the caller gets null, which StatusOf turns into
    // kAudioHardwareNotRunningError.
    m_Replied.wait_for(lock, kReplyDeadline, [&] { return m_Closed || m_Pending[id]; });
    cf::CRef<CFDictionaryRef> reply = std::move(m_Pending[id]);
    // Erasing the slot makes a reply that arrives after the deadline find no slot, so Read drops
    // it.
    m_Pending.erase(id);
    return reply;
  }

  // Listeners returns a copy, so Read calls the procedures without m_Mutex held; additions and
  // removals made meanwhile only affect the next message.
  std::vector<SListener> Listeners() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Listeners;
  }
  void AddListener(const SListener& l) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Listeners.push_back(l);
  }
  // True when the last listener of that property went.
  bool RemoveListener(const SListener& l) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    bool others = false;
    for (auto it = m_Listeners.begin(); it != m_Listeners.end();) {
      const bool same = it->object == l.object && it->address.mSelector == l.address.mSelector;
      if (same && it->proc == l.proc && it->clientData == l.clientData)
        it = m_Listeners.erase(it);
      else {
        others = others || same;
        ++it;
      }
    }
    return !others;
  }

  ~CConnection() { ::close(m_Fd); }

 private:
  explicit CConnection(int fd) : m_Fd(fd) {}

  // Read treats "changed" pushes as listener calls and every other message as a reply found by id;
  // notify_all wakes every waiter, and each checks only its own slot. When ReceiveMessage gives
  // null, the connection is marked closed and all waiters are woken, so they return at once
  // instead of waiting out the deadline.
  void Read() {
    while (cf::CRef<CFDictionaryRef> message = ReceiveMessage(m_Fd)) {
      if (Op(message.get()) == "changed") {
        AudioObjectID object;
        AudioObjectPropertyAddress address;
        // A "changed" message without a readable address is skipped.
        if (!GetAddress(message.get(), &object, &address)) continue;
        for (const SListener& l : Listeners())
          if (l.object == object && l.address.mSelector == address.mSelector) l.proc(object, 1, &address, l.clientData);
        continue;
      }
      SInt64 id;
      if (!Get(message.get(), "id", &id)) continue;
      std::lock_guard<std::mutex> lock(m_Mutex);
      auto it = m_Pending.find(id);
      if (it != m_Pending.end()) it->second = std::move(message);
      m_Replied.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Closed = true;
    m_Replied.notify_all();
  }

  const int m_Fd;
  std::thread m_Reader;
  std::mutex m_SendMutex;
  // m_Mutex guards m_NextID, m_Pending, m_Listeners and m_Closed; m_SendMutex guards only writes
  // to m_Fd.
  std::mutex m_Mutex;
  std::condition_variable m_Replied;
  SInt64 m_NextID = 0;
  std::map<SInt64, cf::CRef<CFDictionaryRef>> m_Pending;
  std::vector<SListener> m_Listeners;
  bool m_Closed = false;
};

// g_Mutex guards g_Connection. A replaced connection stays alive while a caller or its reader
// still holds it.
std::mutex g_Mutex;
std::shared_ptr<CConnection> g_Connection;

// The live connection, made anew after the host went; its listeners are lost with it.
std::shared_ptr<CConnection> Connection() {
  std::lock_guard<std::mutex> lock(g_Mutex);
  if (!g_Connection || !g_Connection->Alive()) g_Connection = CConnection::Open();
  return g_Connection;
}

// Sends one request about a property; null reply when the host is not there.
cf::CRef<CFDictionaryRef> Request(const char* op, AudioObjectID object, const AudioObjectPropertyAddress* address,
                                  UInt32 qualifierSize, const void* qualifier,
                                  const std::function<void(CFMutableDictionaryRef)>& fill = nullptr) {
  std::shared_ptr<CConnection> c = Connection();
  if (!c) return {};
  cf::CRef<CFMutableDictionaryRef> request = NewMessage(op);
  PutAddress(request.get(), object, *address);
  // A qualifier is sent only for selectors with a CF qualifier and only when its size is exactly
  // one pointer; any other qualifier is left out of the request.
  if (qualifier && qualifierSize == sizeof(CFTypeRef) && HasCFQualifier(address->mSelector)) {
    CFTypeRef q;
    std::memcpy(&q, qualifier, sizeof q);
    Put(request.get(), "qualifier", q);
  }
  // fill adds the operation's own fields after the address and qualifier.
  if (fill) fill(request.get());
  return c->Call(request.get());
}

OSStatus StatusOf(const cf::CRef<CFDictionaryRef>& reply) {
  SInt64 status;
  // A missing reply (no host, closed connection, timeout) or a reply without "status" counts as
  // kAudioHardwareNotRunningError.
  if (!reply || !Get(reply.get(), "status", &status)) return kAudioHardwareNotRunningError;
  return static_cast<OSStatus>(status);
}

}  // namespace

Boolean AudioObjectHasProperty(AudioObjectID objectID, const AudioObjectPropertyAddress* address) {
  if (!address) return false;
  cf::CRef<CFDictionaryRef> reply = Request("has", objectID, address, 0, nullptr);
  if (StatusOf(reply) != kAudioHardwareNoError) return false;
  CFTypeRef v = Get(reply.get(), "value");
  // Any error status, or a value that is not a CFBoolean, reads as false.
  return v && CFGetTypeID(v) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(v));
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                        UInt32 qualifierDataSize, const void* qualifierData, UInt32* outDataSize) {
  if (!address || !outDataSize) return kAudioHardwareIllegalOperationError;
  cf::CRef<CFDictionaryRef> reply = Request("size", objectID, address, qualifierDataSize, qualifierData);
  SInt64 size = 0;
  const OSStatus status = StatusOf(reply);
  // *outDataSize is written only on success with a "size" field; otherwise it is left as the
  // caller had it.
  if (status == kAudioHardwareNoError && Get(reply.get(), "size", &size)) *outDataSize = static_cast<UInt32>(size);
  return status;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierDataSize, const void* qualifierData, UInt32* ioDataSize,
                                    void* outData) {
  if (!address || !ioDataSize || !outData) return kAudioHardwareIllegalOperationError;
  const UInt32 room = *ioDataSize;
  cf::CRef<CFDictionaryRef> reply = Request("get", objectID, address, qualifierDataSize, qualifierData,
                                            [room](CFMutableDictionaryRef r) { Put(r, "size", static_cast<SInt64>(room)); });
  const OSStatus status = StatusOf(reply);
  if (status != kAudioHardwareNoError) return status;
  // A CF-valued reply fills exactly one pointer, and the caller owns the retain. Any other reply
  // is raw bytes cut to the room: for a room of 8 and 12 bytes of data, 8 are copied, *ioDataSize
  // becomes 8, and the status is no error.
  if (CFTypeRef value = Get(reply.get(), "value")) {
    if (room < sizeof value) return kAudioHardwareUnknownPropertyError;
    CFRetain(value);  // the caller's reference
    std::memcpy(outData, &value, sizeof value);
    *ioDataSize = sizeof value;
    return kAudioHardwareNoError;
  }
  CFTypeRef data = Get(reply.get(), "data");
  if (!data || CFGetTypeID(data) != CFDataGetTypeID()) return kAudioHardwareUnspecifiedError;
  auto bytes = static_cast<CFDataRef>(data);
  const UInt32 n = std::min<UInt32>(room, static_cast<UInt32>(CFDataGetLength(bytes)));
  std::memcpy(outData, CFDataGetBytePtr(bytes), n);
  *ioDataSize = n;
  return kAudioHardwareNoError;
}

OSStatus AudioObjectSetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                    const void* data) {
  // data may be null only with dataSize 0.
  if (!address || (!data && dataSize)) return kAudioHardwareIllegalOperationError;
  return StatusOf(Request("set", objectID, address, qualifierDataSize, qualifierData, [&](CFMutableDictionaryRef r) {
    // A CF-valued selector with pointer-sized data sends the object it points to as "value";
    // everything else, including CF selectors with other sizes, goes as raw bytes in "data".
    if (IsCFValued(address->mSelector) && dataSize == sizeof(CFTypeRef)) {
      CFTypeRef value;
      std::memcpy(&value, data, sizeof value);
      Put(r, "value", value);
    } else {
      cf::CRef<CFDataRef> bytes(CFDataCreate(nullptr, static_cast<const UInt8*>(data), dataSize));
      Put(r, "data", bytes.get());
    }
  }));
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc listener, void* clientData) {
  if (!address || !listener) return kAudioHardwareIllegalOperationError;
  std::shared_ptr<CConnection> c = Connection();
  if (!c) return kAudioHardwareNotRunningError;
  // The listener is recorded before "listen" is sent, so a change pushed right after the host
  // accepts is dispatched.
  c->AddListener({objectID, *address, listener, clientData});
  return StatusOf(Request("listen", objectID, address, 0, nullptr));
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc listener, void* clientData) {
  if (!address || !listener) return kAudioHardwareIllegalOperationError;
  std::shared_ptr<CConnection> c = Connection();
  if (!c) return kAudioHardwareNotRunningError;
  // "unlisten" goes to the host only when no other registration for this object and selector
  // remains; otherwise the call succeeds without a request.
  if (!c->RemoveListener({objectID, *address, listener, clientData})) return kAudioHardwareNoError;
  return StatusOf(Request("unlisten", objectID, address, 0, nullptr));
}

// The client side of the audio host's socket: one connection per process, made
// on first use and again after the host went; a reader thread matches replies
// to requests and hands changes to the listeners' thread. IO procedures run on
// threads of their own (ProcedureRunner.h).
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/HostProtocol.h"
#include "platform/coreaudio/ProcedureRunner.h"

using namespace audiohost;

// One IO procedure of this process; `client` names it to the host.
struct OpaqueAudioDeviceIOProcID {
  // Each procedure gets its own client number from g_NextClient, so two procedures on one device
  // stay apart at the host even with equal proc and clientData.
  OpaqueAudioDeviceIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData, SInt64 client)
      : device(device), proc(proc), clientData(clientData), client(client) {}
  const AudioObjectID device;
  const AudioDeviceIOProc proc;
  void* const clientData;
  const SInt64 client;
  base::CMutex mutex;  // start and stop
  // Non-null exactly while the procedure is started; AudioDeviceStop moves it out before
  // destroying it, so the wait for the procedure happens without this mutex held.
  std::unique_ptr<CProcedureRunner> runner GUARDED_BY(mutex);
};

namespace {

// Bounds every wait for a reply, so a host that keeps the socket open but never answers yields a
// null reply, which StatusOf reports as kAudioHardwareNotRunningError, instead of a hang.
constexpr auto kReplyDeadline = std::chrono::seconds(10);

// One registered listener; the whole address is kept, but matching looks only at object and
// selector, so scope and element do not tell two listeners apart.
struct SListener {
  AudioObjectID object;
  AudioObjectPropertyAddress address;
  AudioObjectPropertyListenerProc proc;
  void* clientData;
};

// One socket to the host shared by every thread of the process: callers block in Call on their own
// request id while the reader thread fills m_Pending. Once the reader sees the end or a send
// fails, the connection stays closed and Connection() replaces it.
class CConnection {
 public:
  static std::shared_ptr<CConnection> Open();

  bool Alive() {
    base::CLockGuard lock(m_Mutex);
    return !m_Closed;
  }

  // The reply to one request, or null when the host is gone or silent; `unsent`
  // tells that the request never left. A descriptor passed with the reply goes to
  // *passed (-1: none).
  cf::CRef<CFDictionaryRef> Call(CFMutableDictionaryRef request, bool* unsent, int* passed) {
    base::CUniqueLock lock(m_Mutex);
    // Ids start at 1 and never repeat on one connection, so a late reply to a timed-out request
    // cannot land in a newer request's slot.
    const SInt64 id = ++m_NextID;
    Put(request, "id", id);
    // The slot is made before sending because the reader stores only replies whose id it finds; a
    // reply that arrives between Send and the wait is kept here rather than dropped.
    m_Pending[id];
    // Unlocked across the send so the reader can keep delivering other replies meanwhile; sends
    // themselves are serialized by m_SendMutex.
    lock.Unlock();
    const bool sent = Send(request);
    *unsent = !sent;
    lock.Lock();
    if (!sent) m_Closed = true;  // the host is gone: the next call connects anew
    // Ends on the reply, on the connection closing (which wakes every waiter), or after
    // kReplyDeadline with the message still null.
    lock.WaitFor(m_Replied, kReplyDeadline, [&]() REQUIRES(m_Mutex) { return m_Closed || m_Pending[id].message; });
    SReply reply = std::move(m_Pending[id]);
    // With the slot gone, a reply for this id that comes after the deadline finds no slot, and the
    // reader discards it and closes its descriptor.
    m_Pending.erase(id);
    *passed = reply.passed;
    // The descriptor now belongs to the caller; clearing it keeps SReply's destructor from closing
    // it when reply goes out of scope.
    reply.passed = -1;
    return std::move(reply.message);
  }

  // The mutex keeps messages from two threads from being written to the socket at once; it is
  // separate from m_Mutex so a slow send never blocks the reader.
  bool Send(CFDictionaryRef message) {
    std::lock_guard<std::mutex> s(m_SendMutex);
    return SendMessage(m_Fd, message);
  }

  // Runs only after the reader thread, whose lambda holds a shared_ptr to this object, has
  // returned, so the reader never reads a closed descriptor.
  ~CConnection() { ::close(m_Fd); }

 private:
  // One reply and the descriptor that came with it: whichever SReply holds passed >= 0 closes it
  // when destroyed, and moves hand it on so it is closed once.
  struct SReply {
    SReply() = default;
    SReply(SReply&& o) noexcept : message(std::move(o.message)), passed(o.passed) { o.passed = -1; }
    SReply& operator=(SReply&& o) noexcept {
      // Swapping hands the target's old contents to the source, whose destructor closes them; in
      // Read a second reply with the same id thus pushes out the first, and its descriptor is
      // closed.
      std::swap(message, o.message);
      std::swap(passed, o.passed);
      return *this;
    }
    ~SReply() {
      if (passed >= 0) ::close(passed);
    }
    cf::CRef<CFDictionaryRef> message;
    int passed = -1;
  };

  explicit CConnection(int fd) : m_Fd(fd) {}
  void Read();

  const int m_Fd;
  std::mutex m_SendMutex;
  base::CMutex m_Mutex;
  std::condition_variable m_Replied;
  SInt64 m_NextID GUARDED_BY(m_Mutex) = 0;
  // Slots of requests still waiting, by id; an empty message means no reply yet.
  std::map<SInt64, SReply> m_Pending GUARDED_BY(m_Mutex);
  // Set by the reader at end of stream or by Call after a failed send, and never cleared.
  bool m_Closed GUARDED_BY(m_Mutex) = false;
};

// The identity used for removing and skipping listeners: same object, selector, procedure and
// client data, with scope and element ignored.
bool SameListener(const SListener& a, const SListener& b) {
  return a.object == b.object && a.address.mSelector == b.address.mSelector && a.proc == b.proc &&
         a.clientData == b.clientData;
}

// The process's listeners and the thread that calls them, off the reader thread,
// so that they may call the host.
class CCallbacks {
 public:
  // Made on first use; never deleting the object keeps the detached notifier's `this` valid for
  // the life of the process.
  static CCallbacks& Instance() {
    static CCallbacks* callbacks = new CCallbacks();  // its threads run until the process ends
    return *callbacks;
  }

  void AddListener(const SListener& l) {
    base::CLockGuard lock(m_Mutex);
    // A duplicate add is kept as a second entry; RemoveListener takes out every entry equal to the
    // given one.
    m_Listeners.push_back(l);
  }
  // True when the last listener of that property went. Returns once the listener
  // no longer runs, unless called from a listener.
  bool RemoveListener(const SListener& l) {
    base::CUniqueLock lock(m_Mutex);
    bool others = false;
    for (auto it = m_Listeners.begin(); it != m_Listeners.end();) {
      if (SameListener(*it, l)) {
        it = m_Listeners.erase(it);
        continue;
      }
      // Any remaining listener on the same object and selector, whatever its procedure, means the
      // host must keep sending changes for it.
      others = others || (it->object == l.object && it->address.mSelector == l.address.mSelector);
      ++it;
    }
    // The notifier thread skips the wait, since it would be waiting for its own call to return and
    // would never wake.
    if (std::this_thread::get_id() != m_NotifierID)
      lock.Wait(m_Done, [&]() REQUIRES(m_Mutex) { return !m_Notifying || !SameListener(m_Notified, l); });
    return !others;
  }
  void Changed(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    {
      base::CLockGuard lock(m_Mutex);
      // Queued rather than called, so the reader thread never runs listener code and keeps
      // delivering replies that listeners may themselves be waiting for.
      m_Changes.emplace_back(object, address);
    }
    m_Wake.notify_all();
  }

 private:
  CCallbacks() {
    // Holding the lock while the id is stored means Notify, which locks before reading anything,
    // and RemoveListener both see m_NotifierID already set.
    base::CLockGuard lock(m_Mutex);
    std::thread notifier([this] { Notify(); });
    m_NotifierID = notifier.get_id();
    notifier.detach();
  }

  void Notify() {
    pthread_setname_np(pthread_self(), "AudioNotify");
    base::CUniqueLock lock(m_Mutex);
    for (;;) {
      lock.Wait(m_Wake, [&]() REQUIRES(m_Mutex) { return !m_Changes.empty(); });
      const auto [object, address] = m_Changes.front();
      m_Changes.pop_front();
      // A copy, since the mutex is released around each call and listeners may add or remove
      // entries meanwhile.
      const std::vector<SListener> listeners = m_Listeners;
      for (const SListener& l : listeners) {
        if (l.object != object || l.address.mSelector != address.mSelector) continue;
        // One removed by an earlier listener of this change is not called.
        if (std::none_of(m_Listeners.begin(), m_Listeners.end(), [&](const SListener& x) { return SameListener(x, l); }))
          continue;
        // Published so that removing this listener from another thread waits until the call below
        // returns.
        m_Notified = l;
        m_Notifying = true;
        lock.Unlock();
        // One address per call; several queued changes for the same property give as many calls.
        l.proc(object, 1, &address, l.clientData);
        lock.Lock();
        m_Notifying = false;
        m_Done.notify_all();
      }
    }
  }

  base::CMutex m_Mutex;
  std::condition_variable m_Wake;
  std::condition_variable m_Done;
  std::thread::id m_NotifierID;
  std::vector<SListener> m_Listeners GUARDED_BY(m_Mutex);
  // Changes from the reader thread, taken front first by Notify.
  std::deque<std::pair<AudioObjectID, AudioObjectPropertyAddress>> m_Changes GUARDED_BY(m_Mutex);
  SListener m_Notified GUARDED_BY(m_Mutex){};
  bool m_Notifying GUARDED_BY(m_Mutex) = false;
};

std::shared_ptr<CConnection> CConnection::Open() {
  const std::string path = SocketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating NUL, so a path exactly its size is rejected
  // too.
  if (path.size() >= sizeof addr.sun_path) return nullptr;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // SOCK_SEQPACKET keeps each message a separate packet; SOCK_CLOEXEC keeps the socket out of
  // programs this process executes.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto c = std::shared_ptr<CConnection>(new CConnection(fd));
  // The thread's copy of the shared_ptr keeps the connection and its descriptor alive until Read
  // returns, even after Connection() has replaced it.
  std::thread([c] { c->Read(); }).detach();  // ends when the host goes or the process ends
  return c;
}

void CConnection::Read() {
  int passed = -1;
  // Loops until ReceiveMessage yields null, which ends the connection below.
  while (cf::CRef<CFDictionaryRef> message = ReceiveMessage(m_Fd, &passed)) {
    SReply reply;
    reply.passed = passed;  // closed with the reply unless a caller takes it
    const std::string op = Op(message.get());
    // Change notices carry no id; their address goes to the listeners' queue, and any descriptor
    // with them is closed along with `reply`.
    if (op == "changed") {
      AudioObjectID object;
      AudioObjectPropertyAddress address;
      if (GetAddress(message.get(), &object, &address)) CCallbacks::Instance().Changed(object, address);
      continue;
    }
    SInt64 id;
    if (!Get(message.get(), "id", &id)) continue;
    base::CLockGuard lock(m_Mutex);
    auto it = m_Pending.find(id);
    if (it != m_Pending.end()) {
      reply.message = std::move(message);
      it->second = std::move(reply);
    }
    // Notified even when no slot matched; every waiter rechecks its own slot.
    m_Replied.notify_all();
  }
  base::CLockGuard lock(m_Mutex);
  // Every Call still waiting wakes and returns null, and Connection() opens a new socket on next
  // use.
  m_Closed = true;
  m_Replied.notify_all();
}

std::mutex g_Mutex;
std::shared_ptr<CConnection> g_Connection;
// Source of IO procedure client numbers; the first one handed out is 1.
std::atomic<SInt64> g_NextClient{0};

// The live connection, made anew after the host went; its listeners are lost with it.
std::shared_ptr<CConnection> Connection() {
  std::lock_guard<std::mutex> lock(g_Mutex);
  // Opening happens under g_Mutex, so concurrent callers never open two sockets; with the host
  // absent each call tries again and gets null.
  if (!g_Connection || !g_Connection->Alive()) g_Connection = CConnection::Open();
  return g_Connection;
}

// The reply to a request; one that could not leave on a connection the host has
// closed (its end not yet seen) goes again on a fresh one. A descriptor passed
// with the reply goes to *passed, or is closed.
cf::CRef<CFDictionaryRef> Exchange(CFMutableDictionaryRef request, int* passed = nullptr) {
  // At most two tries, the second only when the first request never left, so a request the host
  // may have received is never sent twice.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<CConnection> c = Connection();
    if (!c) return {};
    bool unsent = false;
    int fd = -1;
    cf::CRef<CFDictionaryRef> reply = c->Call(request, &unsent, &fd);
    // Each attempt's descriptor is passed on or closed here, so none is left open.
    if (passed)
      *passed = fd;
    else if (fd >= 0)
      ::close(fd);
    if (reply || !unsent) return reply;
  }
  return {};
}

// Sends one request about a property; null reply when the host is not there.
cf::CRef<CFDictionaryRef> Request(const char* op, AudioObjectID object, const AudioObjectPropertyAddress* address,
                                  UInt32 qualifierSize, const void* qualifier,
                                  const std::function<void(CFMutableDictionaryRef)>& fill = nullptr) {
  cf::CRef<CFMutableDictionaryRef> request = NewMessage(op);
  PutAddress(request.get(), object, *address);
  // Only a qualifier exactly one CF pointer wide, for a selector HasCFQualifier accepts, is sent;
  // any other qualifier is left out of the request.
  if (qualifier && qualifierSize == sizeof(CFTypeRef) && HasCFQualifier(address->mSelector)) {
    CFTypeRef q;
    std::memcpy(&q, qualifier, sizeof q);
    Put(request.get(), "qualifier", q);
  }
  if (fill) fill(request.get());
  return Exchange(request.get());
}

OSStatus StatusOf(const cf::CRef<CFDictionaryRef>& reply) {
  SInt64 status;
  // A missing reply or one without a status reads as the host not running, the same as a timeout
  // or a lost connection.
  if (!reply || !Get(reply.get(), "status", &status)) return kAudioHardwareNotRunningError;
  return static_cast<OSStatus>(status);
}

}  // namespace

Boolean AudioObjectHasProperty(AudioObjectID objectID, const AudioObjectPropertyAddress* address) {
  if (!address) return false;
  cf::CRef<CFDictionaryRef> reply = Request("has", objectID, address, 0, nullptr);
  // Any error, including no host, reads as the property not existing.
  if (StatusOf(reply) != kAudioHardwareNoError) return false;
  CFTypeRef v = Get(reply.get(), "value");
  // Only a CFBoolean value counts; any other type reads as false.
  return v && CFGetTypeID(v) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(v));
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                        UInt32 qualifierDataSize, const void* qualifierData, UInt32* outDataSize) {
  if (!address || !outDataSize) return kAudioHardwareIllegalOperationError;
  cf::CRef<CFDictionaryRef> reply = Request("size", objectID, address, qualifierDataSize, qualifierData);
  SInt64 size = 0;
  const OSStatus status = StatusOf(reply);
  // On error, or a reply without a size, *outDataSize keeps the caller's value; the host's size is
  // cut to 32 bits.
  if (status == kAudioHardwareNoError && Get(reply.get(), "size", &size)) *outDataSize = static_cast<UInt32>(size);
  return status;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierDataSize, const void* qualifierData, UInt32* ioDataSize,
                                    void* outData) {
  if (!address || !ioDataSize || !outData) return kAudioHardwareIllegalOperationError;
  // The caller's buffer size is sent so the host can size its answer, and kept to bound the copy
  // below.
  const UInt32 room = *ioDataSize;
  cf::CRef<CFDictionaryRef> reply = Request("get", objectID, address, qualifierDataSize, qualifierData,
                                            [room](CFMutableDictionaryRef r) { Put(r, "size", static_cast<SInt64>(room)); });
  const OSStatus status = StatusOf(reply);
  if (status != kAudioHardwareNoError) return status;
  // CF-valued properties come back as an object and are handed over as one pointer written into
  // outData.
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
  // Copies no more than the buffer holds: with room 8 and a 12-byte value, 8 bytes are copied and
  // *ioDataSize becomes 8; with a 4-byte value, 4.
  const UInt32 n = std::min<UInt32>(room, static_cast<UInt32>(CFDataGetLength(bytes)));
  if (n) std::memcpy(outData, CFDataGetBytePtr(bytes), n);  // an empty value has no bytes to point at
  *ioDataSize = n;
  return kAudioHardwareNoError;
}

OSStatus AudioObjectSetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                    const void* data) {
  // A null data pointer is allowed only with dataSize 0, which sends empty data.
  if (!address || (!data && dataSize)) return kAudioHardwareIllegalOperationError;
  return StatusOf(Request("set", objectID, address, qualifierDataSize, qualifierData, [&](CFMutableDictionaryRef r) {
    // A CF-valued selector given exactly one pointer sends the object itself; everything else goes
    // as raw bytes.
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
  // Checked first so that with no host nothing is recorded locally.
  if (!Connection()) return kAudioHardwareNotRunningError;
  // Recorded before the listen request so a change the host sends right after accepting it already
  // finds its listener.
  CCallbacks::Instance().AddListener({objectID, *address, listener, clientData});
  return StatusOf(Request("listen", objectID, address, 0, nullptr));
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc listener, void* clientData) {
  if (!address || !listener) return kAudioHardwareIllegalOperationError;
  // The host is asked to stop only when the last local listener of this object and selector is
  // gone; otherwise it keeps sending changes the remaining ones need.
  if (!CCallbacks::Instance().RemoveListener({objectID, *address, listener, clientData})) return kAudioHardwareNoError;
  return StatusOf(Request("unlisten", objectID, address, 0, nullptr));
}

namespace {

// "start" or "stop" of one IO procedure at the host.
cf::CRef<CFDictionaryRef> IORequest(const char* op, AudioDeviceIOProcID id, int* passed = nullptr) {
  cf::CRef<CFMutableDictionaryRef> request = NewMessage(op);
  // The host knows a procedure by device and client number, not by pointer.
  Put(request.get(), "object", static_cast<SInt64>(id->device));
  Put(request.get(), "client", id->client);
  return Exchange(request.get(), passed);
}

}  // namespace

OSStatus AudioDeviceCreateIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                   AudioDeviceIOProcID* outProcID) {
  if (!proc || !outProcID) return kAudioHardwareIllegalOperationError;
  const AudioObjectPropertyAddress isDevice{kAudioDevicePropertyDeviceIsRunningSomewhere,
                                            kAudioObjectPropertyScopeGlobal, 0};
  // The client treats an object without this property as not a device.
  if (!AudioObjectHasProperty(device, &isDevice)) return kAudioHardwareBadDeviceError;
  *outProcID = new OpaqueAudioDeviceIOProcID(device, proc, clientData, ++g_NextClient);
  return kAudioHardwareNoError;
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID) {
  if (!procID || procID->device != device) return kAudioHardwareIllegalOperationError;
  // Stopping first ends the procedure's runner, so no thread uses procID after the delete; the
  // stop status is not checked.
  AudioDeviceStop(device, procID);
  delete procID;
  return kAudioHardwareNoError;
}

OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID procID) {
  if (!procID || procID->device != device) return kAudioHardwareIllegalOperationError;
  // Held across the whole start so a concurrent start or stop of the same procedure waits for it.
  base::CLockGuard lock(procID->mutex);
  // Starting twice is a no-op that sends no second request.
  if (procID->runner) return kAudioHardwareNoError;
  int passed = -1;
  cf::CRef<CFDictionaryRef> reply = IORequest("start", procID, &passed);
  SInt64 output = 0;
  const OSStatus status = StatusOf(reply);
  // Without the rings' memory (never without a host's error) the procedure cannot run.
  std::unique_ptr<CClientRings> rings = passed >= 0 ? CClientRings::Map(passed) : nullptr;
  if (status != kAudioHardwareNoError || !rings || !Get(reply.get(), "output", &output)) {
    // The host started the procedure but it cannot run here, so the host is told to stop; a host
    // error needs no undo.
    if (status == kAudioHardwareNoError) IORequest("stop", procID);
    return status != kAudioHardwareNoError ? status : kAudioHardwareUnspecifiedError;
  }
  // The reply's output flag tells the runner whether the device is an output or an input.
  procID->runner = std::make_unique<CProcedureRunner>(std::move(rings), output != 0, device, procID->proc,
                                                      procID->clientData);
  return kAudioHardwareNoError;
}

OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID procID) {
  if (!procID || procID->device != device) return kAudioHardwareIllegalOperationError;
  std::unique_ptr<CProcedureRunner> runner;
  {
    base::CLockGuard lock(procID->mutex);
    // Taken out under the mutex but destroyed after it, so other starts and stops of this
    // procedure are not held while the runner waits for the procedure to end.
    runner = std::move(procID->runner);
  }
  if (!runner) return kAudioHardwareNoError;
  runner.reset();  // returns once the procedure no longer runs, unless called from it
  // The host hears of the stop only after the procedure has finished running.
  return StatusOf(IORequest("stop", procID));
}

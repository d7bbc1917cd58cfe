/*
 * Serves a CAudioHost to client processes over a Unix seqpacket socket. An acceptor thread takes
 * connections and gives each its own thread, which reads dictionary requests and answers each with
 * a reply carrying the request's id. Property requests go to the host through Answer; start and
 * stop add and remove an SClientIO whose shared rings carry frames between the device's IO thread
 * and the client, the rings' descriptor travelling with the start reply. A host listener sends
 * "changed" messages to every connection listening on that object and selector, reaching SState
 * through a weak pointer so it does nothing once the server is gone.
 */
#include "hosts/audiohost/AudioHostServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "base/Mutex.h"
#include "platform/coreaudio/ClientRings.h"
#include "platform/coreaudio/HostProtocol.h"

using namespace audiohost;

namespace {

// An output device's client is asked this many cycles ahead, so that its frames
// are back before the cycle that plays them.
constexpr SInt64 kLookAheadCycles = 4;
static_assert(CAudioHost::kIOBufferFrames == kCycleFrames, "a cycle fills one ring slot");

// Process-wide: each SClientIO takes the next value as the client ID the driver sees, so IDs never
// repeat across connections even when clients reuse their own ids.
std::atomic<UInt32> g_NextHostClient{0x10000};

}  // namespace

// One IO procedure of a client process at a device, and its rings. Cycle runs on
// the device's IO thread only, the rings' one host-side reader and writer.
struct CAudioHostServer::SClientIO {
  // rings is declared before toClient and fromClient, so it is already set when they are taken
  // from it.
  SClientIO(AudioObjectID device, bool output, std::unique_ptr<CClientRings> memory)
      : device(device), hostClient(g_NextHostClient++), output(output), rings(std::move(memory)),
        toClient(rings->ToClient()), fromClient(rings->ToHost()) {}

  // An input device's frames go to the client; an output device's are what the
  // client filled for this sample time (silence when it did not in time), and
  // the client is asked for a cycle to come.
  void Cycle(const AudioTimeStamp& time, Float32* frames, UInt32 count) {
    Float64 sample = time.mSampleTime;
    UInt64 host = time.mHostTime;
    if (output) {
      SCycleTime filled;
      // Slots are popped in order up to the current sample time and only an exact match is copied:
      // at 10240 with slots at 9728, 10240 and 10752, the first is dropped as late, the second
      // played, the third kept.
      while (const Float32* data = fromClient.Peek(&filled)) {
        if (filled.sampleTime > sample) break;  // for a cycle to come
        // At most the device's frame count, two floats per frame; fewer filled frames leave the
        // rest of the IO thread's zeroed buffer silent.
        if (filled.sampleTime == sample) std::memcpy(frames, data, std::min(filled.frames, count) * 2 * sizeof *frames);
        fromClient.Pop();  // played, too late, or no time at all
      }
      // The device's clock runs at its nominal rate.
      const SInt64 ahead = kLookAheadCycles * count;
      // The request goes four cycles ahead: 4 * 512 = 2048 frames later in sample time and 2048 *
      // 1e9 / 48000, about 42,666,667 ticks, later in host time.
      sample += static_cast<Float64>(ahead);
      host += static_cast<UInt64>(std::llround(static_cast<Float64>(ahead) * 1e9 / CAudioHost::kSampleRate));
    }
    if (SCycle* slot = toClient.Next()) {  // none: the client lags a whole ring behind and loses this cycle
      slot->sampleTime = sample;
      slot->hostTime = host;
      slot->flags = time.mFlags;
      slot->frames = count;
      // Only input frames are copied; an output slot just asks the client to fill that sample
      // time.
      if (!output) std::memcpy(slot->data, frames, count * 2 * sizeof *frames);
      toClient.Publish();
    }
    // The client is woken every cycle, whether or not a slot was published.
    rings->Wake();
  }

  const AudioObjectID device;
  const UInt32 hostClient;
  const bool output;
  const std::unique_ptr<CClientRings> rings;
  CRingWriter toClient;
  CRingReader fromClient;
};

struct CAudioHostServer::SConnection {
  explicit SConnection(int socket) : fd(socket) {}
  ~SConnection() { ::close(fd); }
  bool Send(CFDictionaryRef message, int passed = -1) {
    std::lock_guard<std::mutex> lock(sendMutex);
    // Serialized because replies come from the connection's thread while "changed" messages come
    // from the host's notifier thread; passed is a descriptor sent along, or -1 for none.
    return SendMessage(fd, message, true, passed);
  }
  const int fd;
  std::mutex sendMutex;  // replies and pushed notifications
  base::CMutex mutex;
  std::set<std::pair<AudioObjectID, UInt32>> listening GUARDED_BY(mutex);
  // Keyed by the client's own id from the request, not by hostClient.
  std::map<SInt64, std::shared_ptr<SClientIO>> io GUARDED_BY(mutex);
  std::thread thread;
};

// Shared with the host's listener, which may outlive the server.
struct CAudioHostServer::SState {
  base::CMutex mutex;
  std::vector<std::shared_ptr<SConnection>> connections GUARDED_BY(mutex);
  bool stopping GUARDED_BY(mutex) = false;
};

CAudioHostServer::CAudioHostServer(CAudioHost& host, const std::string& path)
    : m_Host(host), m_Path(path), m_State(std::make_shared<SState>()) {
  const size_t slash = path.rfind('/');
  // The parent directory is made with owner-only access; an existing one is left as it is and any
  // error ignored.
  if (slash != std::string::npos) ::mkdir(path.substr(0, slash).c_str(), 0700);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  m_Listen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ::unlink(path.c_str());
  if (m_Listen < 0 || ::bind(m_Listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_Listen, 16) != 0) {
    if (m_Listen >= 0) ::close(m_Listen);
    throw std::runtime_error("cannot listen at " + path + ": " + std::strerror(errno));
  }
  std::weak_ptr<SState> weak = m_State;
  // The host offers no way to remove a listener, so this can run after the server is gone; the
  // weak pointer makes it return then.
  m_Host.AddListener([weak](AudioObjectID object, const AudioObjectPropertyAddress& address) {
    std::shared_ptr<SState> state = weak.lock();
    if (!state) return;
    // Targets are gathered under the state lock and then each connection's lock, and messages are
    // sent only after both are released.
    std::vector<std::shared_ptr<SConnection>> to;
    {
      base::CLockGuard lock(state->mutex);
      for (const auto& c : state->connections) {
        base::CLockGuard l(c->mutex);
        if (c->listening.count({object, address.mSelector})) to.push_back(c);
      }
    }
    if (to.empty()) return;
    cf::CRef<CFMutableDictionaryRef> changed = NewMessage("changed");
    PutAddress(changed.get(), object, address);
    for (const auto& c : to) c->Send(changed.get());
  });
  // Started last, once the socket listens and the listener is in place.
  m_Acceptor = std::thread([this] { AcceptLoop(); });
}

CAudioHostServer::~CAudioHostServer() {
  std::vector<std::shared_ptr<SConnection>> connections;
  {
    base::CLockGuard lock(m_State->mutex);
    // Marking stopping first keeps the acceptor from adding connections and keeps ending
    // connection threads from detaching themselves; shutting the listening socket makes accept4
    // fail so the acceptor returns.
    m_State->stopping = true;
    connections = m_State->connections;
  }
  ::shutdown(m_Listen, SHUT_RDWR);
  m_Acceptor.join();
  // Shutting each socket ends its receive loop, so each Serve thread runs StopAllIO and returns to
  // be joined here.
  for (const auto& c : connections) ::shutdown(c->fd, SHUT_RDWR);
  for (const auto& c : connections) c->thread.join();
  {
    base::CLockGuard lock(m_State->mutex);
    // Each connection closes its descriptor when its last shared pointer, here or in its thread's
    // lambda, goes.
    m_State->connections.clear();
  }
  ::close(m_Listen);
  ::unlink(m_Path.c_str());
}

void CAudioHostServer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Interrupted or aborted accepts are retried; any other error, such as the destructor's
      // shutdown, ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    auto connection = std::make_shared<SConnection>(fd);
    base::CLockGuard lock(m_State->mutex);
    if (m_State->stopping) return;  // the connection closes as it goes
    m_State->connections.push_back(connection);
    // The lambda holds its own shared pointer, keeping the connection alive while Serve runs even
    // after it leaves the list.
    connection->thread = std::thread([this, connection] { Serve(connection); });
  }
}

void CAudioHostServer::Serve(const std::shared_ptr<SConnection>& connection) {
  // The loop ends when no message arrives, as when the peer closes or the socket is shut down.
  while (cf::CRef<CFDictionaryRef> request = ReceiveMessage(connection->fd)) {
    const std::string op = Op(request.get());
    SInt64 id = 0;
    // A request without an id gets no reply at all.
    if (!Get(request.get(), "id", &id)) continue;
    cf::CRef<CFMutableDictionaryRef> reply;
    // Set only by a start, to the rings' descriptor, which Send passes along with the reply.
    int passed = -1;
    if (op == "start" || op == "stop") {
      reply = NewMessage(nullptr);
      const OSStatus status =
          op == "start" ? StartIO(connection, request.get(), reply.get(), &passed) : StopIO(*connection, request.get());
      Put(reply.get(), "status", static_cast<SInt64>(status));
    } else {
      reply = Answer(*connection, request.get());
    }
    Put(reply.get(), "id", id);
    if (connection->Send(reply.get(), passed)) continue;
    // A value that cannot cross (or too large a reply) still gets an answer.
    cf::CRef<CFMutableDictionaryRef> failed = NewMessage(nullptr);
    Put(failed.get(), "id", id);
    Put(failed.get(), "status", static_cast<SInt64>(kAudioHardwareUnspecifiedError));
    connection->Send(failed.get());
  }
  // The connection's IO is removed from the driver whether the peer closed or the server is
  // stopping.
  StopAllIO(*connection);
  base::CLockGuard lock(m_State->mutex);
  if (m_State->stopping) return;  // the destructor joins this thread
  auto& list = m_State->connections;
  // Otherwise nobody joins this thread, so it detaches itself as it leaves the list.
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->get() == connection.get()) {
      it->get()->thread.detach();
      list.erase(it);
      break;
    }
}

OSStatus CAudioHostServer::StartIO(const std::shared_ptr<SConnection>& connection, CFDictionaryRef request,
                                   CFMutableDictionaryRef reply, int* passed) {
  SInt64 device, client;
  // The device must be nonzero and fit an AudioObjectID; anything else is refused before any rings
  // are made.
  if (!Get(request, "object", &device) || !Get(request, "client", &client) || device <= 0 || device > 0xFFFFFFFFLL)
    return kAudioHardwareIllegalOperationError;
  {
    base::CLockGuard lock(connection->mutex);
    auto running = connection->io.find(client);
    // A repeated start of a running client id gets the same rings' descriptor and direction again,
    // and no second IO starts.
    if (running != connection->io.end()) {
      Put(reply, "output", static_cast<SInt64>(running->second->output));
      *passed = running->second->rings->Descriptor();
      return kAudioHardwareNoError;
    }
  }
  std::unique_ptr<CClientRings> rings = CClientRings::Create();
  if (!rings) return kAudioHardwareUnspecifiedError;
  const AudioObjectPropertyAddress outputStreams{kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput, 0};
  UInt32 size = 0;
  // A device counts as output when it reports output-scope streams with a nonzero size; any error
  // makes it input.
  const bool output = m_Host.GetPropertyDataSize(static_cast<AudioObjectID>(device), outputStreams, 0, nullptr,
                                                 &size) == 0 &&
                      size > 0;
  auto io = std::make_shared<SClientIO>(static_cast<AudioObjectID>(device), output, std::move(rings));
  ucred peer{};
  socklen_t length = sizeof peer;
  // The peer's pid is passed to the driver; if getsockopt fails it stays 0.
  getsockopt(connection->fd, SOL_SOCKET, SO_PEERCRED, &peer, &length);
  OSStatus status = m_Host.AddClient(io->device, io->hostClient, peer.pid, nullptr);
  if (status != kAudioHardwareNoError) return status;
  status = m_Host.StartIO(io->device, io->hostClient,
                          [io](const AudioTimeStamp& time, Float32* frames, UInt32 count) { io->Cycle(time, frames, count); });
  if (status != kAudioHardwareNoError) {
    // A failed start undoes the AddClient.
    m_Host.RemoveClient(io->device, io->hostClient);
    return status;
  }
  Put(reply, "output", static_cast<SInt64>(io->output));
  *passed = io->rings->Descriptor();
  base::CLockGuard lock(connection->mutex);
  // Recorded only after IO started, so a failed start leaves nothing to stop.
  connection->io[client] = io;
  return kAudioHardwareNoError;
}

OSStatus CAudioHostServer::StopIO(SConnection& connection, CFDictionaryRef request) {
  SInt64 client;
  if (!Get(request, "client", &client)) return kAudioHardwareIllegalOperationError;
  std::shared_ptr<SClientIO> io;
  {
    base::CLockGuard lock(connection.mutex);
    auto it = connection.io.find(client);
    // Stopping an unknown client id is no error.
    if (it == connection.io.end()) return kAudioHardwareNoError;
    io = it->second;
    connection.io.erase(it);
  }
  return m_Host.RemoveClient(io->device, io->hostClient);  // stops its IO first
}

void CAudioHostServer::StopAllIO(SConnection& connection) {
  std::map<SInt64, std::shared_ptr<SClientIO>> io;
  {
    base::CLockGuard lock(connection.mutex);
    io.swap(connection.io);
  }
  // Removed outside the connection's lock; each RemoveClient stops that client's IO before the
  // driver drops it.
  for (const auto& entry : io) m_Host.RemoveClient(entry.second->device, entry.second->hostClient);
}

cf::CRef<CFMutableDictionaryRef> CAudioHostServer::Answer(SConnection& connection, CFDictionaryRef request) {
  cf::CRef<CFMutableDictionaryRef> reply = NewMessage(nullptr);
  const std::string op = Op(request);
  AudioObjectID object;
  AudioObjectPropertyAddress address;
  if (!GetAddress(request, &object, &address)) {
    Put(reply.get(), "status", static_cast<SInt64>(kAudioHardwareIllegalOperationError));
    return reply;
  }
  // A CF qualifier travels as a value and is handed over by reference.
  CFTypeRef qualifierRef = Get(request, "qualifier");
  const bool cfQualifier = qualifierRef && HasCFQualifier(address.mSelector);
  // The qualifier points at the local CFTypeRef and is one pointer in size, the shape
  // QualifierText reads back.
  const void* qualifier = cfQualifier ? &qualifierRef : nullptr;
  const UInt32 qualifierSize = cfQualifier ? sizeof qualifierRef : 0;
  // Unknown ops, and gets whose size is out of range, keep this status.
  OSStatus status = kAudioHardwareIllegalOperationError;
  if (op == "has") {
    Put(reply.get(), "value", m_Host.HasProperty(object, address) ? kCFBooleanTrue : kCFBooleanFalse);
    status = kAudioHardwareNoError;
  } else if (op == "size") {
    UInt32 size = 0;
    status = m_Host.GetPropertyDataSize(object, address, qualifierSize, qualifier, &size);
    Put(reply.get(), "size", static_cast<SInt64>(size));
  } else if (op == "get") {
    SInt64 size = 0;
    Get(request, "size", &size);
    if (IsCFValued(address.mSelector)) {
      CFTypeRef value = nullptr;
      UInt32 used = 0;
      // CF-valued properties are read as one pointer, whatever size the client asked for.
      status = m_Host.GetPropertyData(object, address, qualifierSize, qualifier, sizeof value, &used, &value);
      if (status == kAudioHardwareNoError) {
        Put(reply.get(), "value", value);
        CFRelease(value);  // what the driver returns is the host's to release
      }
    } else if (size >= 0 && size <= static_cast<SInt64>(kMaxMessage / 2)) {
      std::vector<UInt8> data(static_cast<size_t>(size));
      UInt32 used = 0;
      status = m_Host.GetPropertyData(object, address, qualifierSize, qualifier, static_cast<UInt32>(size), &used,
                                      data.data());
      if (status == kAudioHardwareNoError) {
        // The data is cut to the bytes the host used, never more than requested.
        cf::CRef<CFDataRef> bytes(CFDataCreate(nullptr, data.data(), std::min<CFIndex>(used, size)));
        Put(reply.get(), "data", bytes.get());
      }
    }
  } else if (op == "set") {
    CFTypeRef value = Get(request, "value");
    CFTypeRef data = Get(request, "data");
    if (value) {
      // A CF value is handed over as a pointer to its reference, one pointer in size; raw bytes go
      // as they are. With neither, the status stays illegal-operation.
      status = m_Host.SetPropertyData(object, address, qualifierSize, qualifier, sizeof value, &value);
    } else if (data && CFGetTypeID(data) == CFDataGetTypeID()) {
      auto bytes = static_cast<CFDataRef>(data);
      status = m_Host.SetPropertyData(object, address, qualifierSize, qualifier,
                                      static_cast<UInt32>(CFDataGetLength(bytes)), CFDataGetBytePtr(bytes));
    }
  } else if (op == "listen" || op == "unlisten") {
    base::CLockGuard lock(connection.mutex);
    // listening is a set, so listening twice equals once and one unlisten ends it.
    if (op == "listen")
      connection.listening.insert({object, address.mSelector});
    else
      connection.listening.erase({object, address.mSelector});
    status = kAudioHardwareNoError;
  }
  Put(reply.get(), "status", static_cast<SInt64>(status));
  return reply;
}

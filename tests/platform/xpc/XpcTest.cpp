// XPC over packet sockets: values and surfaces across a connection, replies and
// their time-out, anonymous listeners, credentials, the end of a connection and
// hostile datagrams.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/cf/BinaryCoding.h"
#include "platform/xpc/IOSurfaceXpc.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcWire.h"
#include "tests/XpcWrapper/XpcTesting.h"
#include "tests/common/PlatformFolder.h"
#include "tests/common/ProcessUse.h"

namespace {

using xpctest::SRef;
using xpctest::MakeSurface;

// The name the service listens on and the fixture's client connects to.
constexpr const char* kEcho = "test.echo";

// Lists each open descriptor with its link target, printed only when a descriptor check fails.
std::string Descriptors() {
  std::string list;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* e = readdir(dir)) {
    char target[256] = {};
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    // target is zero-filled and readlink may write at most 255 bytes, so the string always ends in
    // a zero.
    if (readlink(path.c_str(), target, sizeof target - 1) > 0) list += std::string(e->d_name) + "=" + target + " ";
  }
  closedir(dir);
  return list;
}

// Answers every message with {"echo": message}; "hang" gets no answer, "drop"
// closes the connection.
class CEchoService {
 public:
  CEchoService() : m_Listener(xpc_connection_create_mach_service(kEcho, nullptr, XPC_CONNECTION_MACH_SERVICE_LISTENER)) {
    xpc_connection_set_event_handler(m_Listener, [this](xpc_object_t event) {
      // A listener gets only connections or an error; the error is its final event, and the
      // destructor waits for it.
      if (xpc_get_type(event) != XPC_TYPE_CONNECTION) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Ended = true;
        m_Changed.notify_all();
        return;
      }
      auto peer = static_cast<xpc_connection_t>(event);
      {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Credentials are recorded once per accepted peer, for ServiceSeesTheClientsCredentials.
        m_Pids.push_back(xpc_connection_get_pid(peer));
        m_Uids.push_back(xpc_connection_get_euid(peer));
      }
      // The handler captures only the peer, not the service, so it does not rely on the service
      // object staying alive.
      xpc_connection_set_event_handler(peer, [peer](xpc_object_t message) {
        if (xpc_get_type(message) != XPC_TYPE_DICTIONARY) return;
        if (xpc_dictionary_get_bool(message, "hang")) return;
        // Cancelling without a reply is what the client sees as an interrupted connection.
        if (xpc_dictionary_get_bool(message, "drop")) return xpc_connection_cancel(peer);
        if (xpc_object_t endpoint = xpc_dictionary_get_value(message, "endpoint")) {
          // Calls back through the endpoint it was given.
          (void)endpoint;
          // Connects to the endpoint the client sent, sends one greeting and closes, so the
          // client's listener gets a peer that then ends.
          xpc_connection_t back = xpc_dictionary_create_connection(message, "endpoint");
          xpc_connection_set_event_handler(back, [](xpc_object_t) {});
          xpc_connection_resume(back);
          SRef<> hello(xpc_dictionary_create(nullptr, nullptr, 0));
          xpc_dictionary_set_string(hello.object, "hello", "from the service");
          xpc_connection_send_message(back, hello.object);
          xpc_connection_cancel(back);
          xpc_release(back);
        }
        SRef<> reply(xpc_dictionary_create_reply(message));
        // The whole incoming message is echoed back under one key, so the client can compare every
        // value it sent.
        xpc_dictionary_set_value(reply.object, "echo", message);
        xpc_connection_send_message(peer, reply.object);
      });
      xpc_connection_resume(peer);
    });
    xpc_connection_resume(m_Listener);
  }
  ~CEchoService() {
    xpc_connection_cancel(m_Listener);
    xpc_release(m_Listener);
    // The listener's last event: its handler is not called after it.
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Blocks until the final listener event has run, because the handler captures this and must
    // not run after destruction.
    m_Changed.wait(lock, [&] { return m_Ended; });
  }
  std::vector<pid_t> Pids() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Pids;
  }
  std::vector<uid_t> Uids() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Uids;
  }

 private:
  xpc_connection_t m_Listener;
  std::mutex m_Mutex;
  std::vector<pid_t> m_Pids;
  std::vector<uid_t> m_Uids;
  std::condition_variable m_Changed;
  bool m_Ended = false;
};

// Collects a connection's events.
class CEvents {
 public:
  xpc_handler_t Handler() {
    return [this](xpc_object_t event) {
      std::lock_guard<std::mutex> lock(m_Mutex);
      // Each event is retained so it outlives the handler call; the destructor releases them.
      m_Events.push_back(xpc_retain(event));
      m_Changed.notify_all();
    };
  }
  ~CEvents() {
    for (xpc_object_t e : m_Events) xpc_release(e);
  }
  // The n-th event (borrowed), waiting for it.
  xpc_object_t Get(size_t n) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Gives up after 20 seconds; Get then returns null, which the callers' type checks report as a
    // failure.
    m_Changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_Events.size() > n; });
    return m_Events.size() > n ? m_Events[n] : nullptr;
  }
  // Waits for the connection's last event, after which its handler is never called again.
  void WaitForEnd() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait_for(lock, std::chrono::seconds(20), [&] {
      // Returns once the newest event is any error, or after 20 seconds.
      return !m_Events.empty() && xpc_get_type(m_Events.back()) == XPC_TYPE_ERROR;
    });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Events.size();
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::vector<xpc_object_t> m_Events;
};

// Members are built in declaration order, so the service is listening before SetUp connects; the
// client is destroyed first.
class XpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Flag 0 makes this a client of the named service, not a second listener.
    m_Client.object = xpc_connection_create_mach_service(kEcho, nullptr, 0);
    ASSERT_TRUE(m_Client.object);
    xpc_connection_set_event_handler(m_Client.object, m_Events.Handler());
    xpc_connection_resume(m_Client.object);
  }
  void TearDown() override {
    // Waiting for the final event keeps the handler, which points at m_Events, from running after
    // the fixture is gone.
    xpc_connection_cancel(m_Client.object);
    m_Events.WaitForEnd();
  }

  // Sends a message with the keys `fill` puts in and waits for the answer.
  xpc_object_t Ask(const std::function<void(xpc_object_t)>& fill) {
    SRef<> message(xpc_dictionary_create(nullptr, nullptr, 0));
    fill(message.object);
    // The caller owns the reply; every test wraps it in an SRef.
    return xpc_connection_send_message_with_reply_sync(m_Client.object, message.object);
  }

  // Declared first so it is set up before the service starts.
  const std::string m_Dir = test_common::EmptyPlatformFolder();
  std::unique_ptr<CEchoService> m_Service = std::make_unique<CEchoService>();
  CEvents m_Events;
  SRef<xpc_connection_t> m_Client;
};

TEST_F(XpcTest, ValuesAndSurfacesCrossTheConnection) {
  // A 64 x 8 surface filled with 0x5a, the byte checked at offset 0 on the receiving side.
  cf::CRef<IOSurfaceRef> surface(MakeSurface(64, 8, 0x5a));
  SRef<> message(xpc_dictionary_create(nullptr, nullptr, 0));
  // The smallest int64 and a text with a multi-byte character test the edges of the encoding.
  xpc_dictionary_set_int64(message.object, "int", INT64_MIN);
  xpc_dictionary_set_string(message.object, "text", "Desk 🟢");
  xpc_dictionary_set_bool(message.object, "flag", true);
  SRef<> list(xpc_array_create(nullptr, 0));
  SRef<> two(xpc_int64_create(2)), surfaceObject(IOSurfaceCreateXPCObject(surface.get()));
  xpc_array_append_value(list.object, two.object);
  xpc_array_append_value(list.object, surfaceObject.object);
  xpc_dictionary_set_value(message.object, "list", list.object);

  SRef<> reply(xpc_connection_send_message_with_reply_sync(m_Client.object, message.object));
  ASSERT_EQ(xpc_get_type(reply.object), XPC_TYPE_DICTIONARY);
  xpc_object_t echo = xpc_dictionary_get_value(reply.object, "echo");
  EXPECT_EQ(xpc_dictionary_get_int64(echo, "int"), INT64_MIN);
  EXPECT_STREQ(xpc_dictionary_get_string(echo, "text"), "Desk 🟢");
  EXPECT_TRUE(xpc_dictionary_get_bool(echo, "flag"));
  xpc_object_t back = xpc_dictionary_get_value(echo, "list");
  ASSERT_EQ(xpc_array_get_count(back), 2u);
  EXPECT_EQ(xpc_array_get_int64(back, 0), 2);

  // The same memory, not a copy: a later write shows through.
  cf::CRef<IOSurfaceRef> received(IOSurfaceLookupFromXPCObject(xpc_array_get_value(back, 1)));
  ASSERT_TRUE(received);
  EXPECT_EQ(IOSurfaceGetWidth(received.get()), 64u);
  EXPECT_EQ(IOSurfaceGetHeight(received.get()), 8u);
  // Written by the sender after the reply arrived, so only shared memory can make it visible in
  // the received surface.
  static_cast<uint8_t*>(IOSurfaceGetBaseAddress(surface.get()))[100] = 0x77;
  const auto* pixels = static_cast<const uint8_t*>(IOSurfaceGetBaseAddress(received.get()));
  EXPECT_EQ(pixels[0], 0x5a);
  EXPECT_EQ(pixels[100], 0x77);
  // The received surface refuses a writable lock but takes a read-only one.
  EXPECT_EQ(IOSurfaceLock(received.get(), 0, nullptr), kIOReturnNotWritable);
  EXPECT_EQ(IOSurfaceLock(received.get(), kIOSurfaceLockReadOnly, nullptr), kIOReturnSuccess);
}

TEST_F(XpcTest, ServiceSeesTheClientsCredentials) {
  SRef<> reply(Ask([](xpc_object_t) {}));
  ASSERT_EQ(xpc_get_type(reply.object), XPC_TYPE_DICTIONARY);
  // The fixture's client is the only connection the service has taken.
  ASSERT_EQ(m_Service->Pids().size(), 1u);
  EXPECT_EQ(m_Service->Pids()[0], getpid());
  EXPECT_EQ(m_Service->Uids()[0], geteuid());
}

TEST_F(XpcTest, AnonymousListenerTakesConnectionsThroughItsEndpoint) {
  CEvents listenerEvents, peerEvents;
  // No name makes this an anonymous listener, reachable only through the endpoint passed in a
  // message.
  SRef<xpc_connection_t> listener(xpc_connection_create(nullptr, nullptr));
  xpc_connection_set_event_handler(listener.object, [&](xpc_object_t event) {
    if (xpc_get_type(event) == XPC_TYPE_CONNECTION) {
      auto peer = static_cast<xpc_connection_t>(event);
      xpc_connection_set_event_handler(peer, peerEvents.Handler());
      xpc_connection_resume(peer);
    }
    // Every listener event is recorded, connections after their peer has been set up and resumed.
    listenerEvents.Handler()(event);
  });
  xpc_connection_resume(listener.object);

  // The listener itself is sent as the endpoint; the service connects back to it before replying.
  SRef<> reply(Ask([&](xpc_object_t m) { xpc_dictionary_set_connection(m, "endpoint", listener.object); }));
  ASSERT_EQ(xpc_get_type(reply.object), XPC_TYPE_DICTIONARY);

  ASSERT_EQ(xpc_get_type(listenerEvents.Get(0)), XPC_TYPE_CONNECTION);
  xpc_object_t hello = peerEvents.Get(0);
  ASSERT_EQ(xpc_get_type(hello), XPC_TYPE_DICTIONARY);
  EXPECT_STREQ(xpc_dictionary_get_string(hello, "hello"), "from the service");
  // The service closed its side: the peer connection ends.
  EXPECT_EQ(peerEvents.Get(1), XPC_ERROR_CONNECTION_INVALID);
  // Cancelling ends the listener; WaitForEnd waits for its final error before the CEvents objects
  // go out of scope.
  xpc_connection_cancel(listener.object);
  listenerEvents.WaitForEnd();
}

TEST_F(XpcTest, LostServiceInterruptsTheClient) {
  const auto drop = [](xpc_object_t m) { xpc_dictionary_set_bool(m, "drop", true); };
  SRef<> reply(Ask(drop));
  // The dropped reply comes back as the interruption error, and the client's event handler
  // receives it too.
  EXPECT_EQ(reply.object, XPC_ERROR_CONNECTION_INTERRUPTED);
  EXPECT_EQ(m_Events.Get(0), XPC_ERROR_CONNECTION_INTERRUPTED);
  // Later sends fail at once with the same error.
  SRef<> again(Ask(drop));
  EXPECT_EQ(again.object, XPC_ERROR_CONNECTION_INTERRUPTED);
}

TEST_F(XpcTest, HungServiceTimesOutIntoAnError) {
  // The service never answers, so the synchronous send returns only when the reply wait runs out.
  SRef<> reply(Ask([](xpc_object_t m) { xpc_dictionary_set_bool(m, "hang", true); }));
  ASSERT_EQ(xpc_get_type(reply.object), XPC_TYPE_ERROR);
  EXPECT_STREQ(xpc_dictionary_get_string(reply.object, XPC_ERROR_KEY_DESCRIPTION), "Reply timed out");
  // The connection still works.
  SRef<> answer(Ask([](xpc_object_t) {}));
  EXPECT_EQ(xpc_get_type(answer.object), XPC_TYPE_DICTIONARY);
}

TEST_F(XpcTest, NoServiceSocketNoConnection) {
  // An unknown name and a name containing path parts both give no connection.
  EXPECT_EQ(xpc_connection_create_mach_service("no.such.service", nullptr, 0), nullptr);
  EXPECT_EQ(xpc_connection_create_mach_service("../escape", nullptr, 0), nullptr);
}

TEST_F(XpcTest, ReservedKeyIsNotSent) {
  // As Marker shows, the wire format uses this key to mark descriptors, so a message holding it
  // fails to send.
  SRef<> reply(Ask([](xpc_object_t m) { xpc_dictionary_set_bool(m, "$xpc", true); }));
  ASSERT_EQ(xpc_get_type(reply.object), XPC_TYPE_ERROR);
  EXPECT_STREQ(xpc_dictionary_get_string(reply.object, XPC_ERROR_KEY_DESCRIPTION), "Message could not be sent");
}

// ---- Hostile datagrams: each is dropped with its descriptors closed, and the
// connection goes on to the next message.

std::vector<uint8_t> Encoded(CFTypeRef value) {
  std::vector<uint8_t> out;
  cf::Encode(value, out);
  return out;
}

// Returns a new number that the caller must release.
CFTypeRef Num(int64_t v) { return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v); }

// [id, reply-to, body] with the body built from CF values.
std::vector<uint8_t> Envelope(CFTypeRef body, int64_t replyTo = 0) {
  // The id is always 1; replyTo 0 is the default here, and 42 is used below for a reply nobody
  // asked for.
  cf::CRef<CFTypeRef> id(Num(1)), reply(Num(replyTo));
  const void* parts[] = {id.get(), reply.get(), body};
  // A null body leaves only two elements, the "envelope too short" case.
  cf::CRef<CFArrayRef> array(CFArrayCreate(nullptr, parts, body ? 3 : 2, &kCFTypeArrayCallBacks));
  return Encoded(array.get());
}

// Builds {"$xpc": kind, "fd": index}, where index picks one of the descriptors sent with the
// datagram.
CFTypeRef Marker(const char* kind, int64_t index) {
  cf::CRef<CFTypeRef> n(Num(index));
  const void* keys[] = {CFSTR("$xpc"), CFSTR("fd")};
  const void* values[] = {CFStringCreateWithCString(nullptr, kind, kCFStringEncodingUTF8), n.get()};
  CFTypeRef d = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
  // The dictionary retained the string through its value callbacks, so this reference can go.
  CFRelease(values[0]);
  return d;
}

CFTypeRef Body(const char* key, CFTypeRef value) {
  const void* keys[] = {CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8)};
  const void* values[] = {value};
  CFTypeRef d = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
  // The key string likewise stays alive through the dictionary.
  CFRelease(keys[0]);
  return d;
}

// A message whose one key holds a descriptor marker.
std::vector<uint8_t> Marked(const char* key, const char* kind, int64_t index, int64_t replyTo = 0) {
  cf::CRef<CFTypeRef> m(Marker(kind, index)), b(Body(key, m.get()));
  return Envelope(b.get(), replyTo);
}

enum class EFd { Surface, Socket, Pipe };

// Returns one descriptor of the given kind, owned by the caller.
int MakeFd(EFd kind) {
  if (kind == EFd::Surface) {
    cf::CRef<IOSurfaceRef> s(MakeSurface(4, 4, 1));
    // Duplicated so the descriptor stays open after the surface is released at the end of this
    // block.
    return dup(iosurface::Descriptor(s.get()));
  }
  int pair[2];
  if (kind == EFd::Socket) {
    socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
  } else {
    pipe2(pair, O_CLOEXEC);
  }
  // Only one end is sent; the other is closed here, so nothing of the pair stays open in the test.
  close(pair[1]);
  return pair[0];
}

struct SHostile {
  const char* name;
  std::function<std::vector<uint8_t>()> bytes;
  std::vector<EFd> fds;
};

TEST_F(XpcTest, HostileDatagramsAreDroppedAndTheirDescriptorsClosed) {
  // Each case is a datagram plus the descriptors sent with it; all are to be dropped, with their
  // descriptors closed.
  const std::vector<SHostile> cases = {
      {"empty with a descriptor", [] { return std::vector<uint8_t>{}; }, {EFd::Surface}},
      {"garbage", [] { return std::vector<uint8_t>{'m', 0, 0, 0, 9, 1, 2}; }, {EFd::Surface}},
      {"no envelope", [] { return Encoded(CFSTR("text")); }, {}},
      {"envelope too short", [] { return Envelope(nullptr); }, {EFd::Surface}},
      {"body no dictionary",
       [] {
         cf::CRef<CFTypeRef> n(Num(3));
         return Envelope(n.get());
       },
       {}},
      {"index outside the list",
       [] { return Marked("video_frame", "surface", 1); },
       {EFd::Surface}},
      {"negative index",
       [] { return Marked("video_frame", "surface", -1); },
       {EFd::Surface}},
      {"surface that is a socket",
       [] { return Marked("video_frame", "surface", 0); },
       {EFd::Socket}},
      {"endpoint that is a pipe",
       [] { return Marked("connection", "endpoint", 0); },
       {EFd::Pipe}},
      {"unknown kind",
       [] { return Marked("x", "mystery", 0); },
       {EFd::Surface}},
      {"one descriptor named twice",
       [] {
         cf::CRef<CFTypeRef> m(Marker("surface", 0));
         const void* keys[] = {CFSTR("a"), CFSTR("b")};
         const void* values[] = {m.get(), m.get()};
         cf::CRef<CFTypeRef> b(CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks));
         return Envelope(b.get());
       },
       {EFd::Surface}},
      {"marker with a third key",
       [] {
         cf::CRef<CFTypeRef> n(Num(0));
         const void* keys[] = {CFSTR("$xpc"), CFSTR("fd"), CFSTR("extra")};
         const void* values[] = {CFSTR("surface"), n.get(), n.get()};
         cf::CRef<CFTypeRef> m(CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks));
         cf::CRef<CFTypeRef> b(Body("video_frame", m.get()));
         return Envelope(b.get());
       },
       {EFd::Surface}},
      {"truncated", [] { return std::vector<uint8_t>(xpc::kMaxDatagram + 1000, 'x'); }, {EFd::Surface}},
      {"reply nobody awaits",
       [] { return Marked("video_frame", "surface", 0, 42); },
       {EFd::Surface}},
  };

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  int size = 1 << 20;
  // A 1 MiB send buffer lets the oversized "truncated" datagram fit in a single send.
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  CEvents events;
  // A peer connection built directly on one socket end, so the test can write raw datagrams into
  // it from the other.
  SRef<xpc_connection_t> connection(new _xpc_connection_s(_xpc_connection_s::EKind::Peer, pair[0]));
  xpc_connection_set_event_handler(connection.object, events.Handler());
  xpc_connection_resume(connection.object);

  // The service has taken the fixture's client: no descriptor comes or goes but the test's.
  SRef<> settled(Ask([](xpc_object_t) {}));
  // Baseline taken after the fixture has settled, so any change afterwards comes from the cases.
  const size_t before = test_common::ProcessUse(getpid()).descriptors;
  size_t delivered = 0;
  for (const SHostile& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> fds;
    for (EFd kind : c.fds) fds.push_back(MakeFd(kind));
    ASSERT_TRUE(xpc::SendDatagram(pair[1], c.bytes(), fds));
    // The test's own copies are closed at once; any descriptor still counted later belongs to the
    // receiver.
    for (int fd : fds) close(fd);
    // A good message after it still arrives, and nothing before it did.
    cf::CRef<CFTypeRef> n(Num(static_cast<int64_t>(delivered))), b(Body("n", n.get()));
    ASSERT_TRUE(xpc::SendDatagram(pair[1], Envelope(b.get()), {}));
    xpc_object_t event = events.Get(delivered);
    ASSERT_EQ(xpc_get_type(event), XPC_TYPE_DICTIONARY);
    EXPECT_EQ(xpc_dictionary_get_int64(event, "n"), static_cast<int64_t>(delivered));
    // A single key rules out values carried over from the hostile datagram before it.
    EXPECT_EQ(xpc_dictionary_get_count(event), 1u);
    ++delivered;
  }
  // Only the good messages produced events.
  EXPECT_EQ(events.Count(), delivered);
  // Equal counts mean every descriptor received with a dropped datagram was closed.
  EXPECT_EQ(test_common::ProcessUse(getpid()).descriptors, before) << Descriptors();
  xpc_connection_cancel(connection.object);
  events.WaitForEnd();
  // The raw end is closed only after the connection has sent its final event.
  close(pair[1]);
}

}  // namespace

// A peer's queue holds only a few unread datagrams; a reader that comes back
// within the wait still gets every message, and one that never does costs the
// sender only the wait. The reader here comes back a quarter of the wait later,
// unless a pause holds it longer: only then may the send fail.
TEST(XpcWire, FullPeerQueueWaitsForTheReader) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  const std::vector<uint8_t> datagram(64, 7);
  // Number of 64-byte datagrams the queue took before a non-blocking send failed.
  int queued = 0;
  while (send(pair[1], datagram.data(), datagram.size(), MSG_DONTWAIT) > 0) ++queued;
  ASSERT_GT(queued, 0);
  // With nobody reading, this send waits the full kFullPeerWaitMs and then fails.
  EXPECT_FALSE(xpc::SendDatagram(pair[1], datagram, {}));  // nobody reads

  using Clock = std::chrono::steady_clock;
  // Written by the reader thread and read only after the join.
  Clock::time_point room;  // the first datagram read: there is room from then on
  std::thread reader([&] {
    // The reader starts draining a quarter of the wait after the send below begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(xpc::kFullPeerWaitMs / 4));
    // 128 bytes leaves room beyond each 64-byte datagram, so a read is never cut short.
    std::vector<uint8_t> in(128);
    for (int i = 0; i < queued; ++i) {
      EXPECT_EQ(recv(pair[0], in.data(), in.size(), 0), 64);
      if (i == 0) room = Clock::now();
    }
  });
  const Clock::time_point start = Clock::now();
  // Waits for room in the full queue, for at most the wait time.
  const bool sent = xpc::SendDatagram(pair[1], datagram, {});
  reader.join();
  if (sent) {
    std::vector<uint8_t> in(128);
    // A successful send means the extra datagram is in the queue after all the ones drained.
    EXPECT_EQ(recv(pair[0], in.data(), in.size(), MSG_DONTWAIT), 64);
  } else {
    // A failed send is allowed only if the reader's first read came at least the whole wait after
    // the send began.
    EXPECT_GE(room - start, std::chrono::milliseconds(xpc::kFullPeerWaitMs)) << "room came within the wait";
  }
  close(pair[0]);
  close(pair[1]);
}

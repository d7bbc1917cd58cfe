// The plug-in's assistant client against a scripted service: registration and
// its errors, the messages it answers and relays in each role, hostile messages,
// what it sends, and registering again after the service went away.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "XpcWrapper/Log.h"
#include "XpcWrapper/XpcWrapper.h"
#include "platform/xpc/IOSurfaceXpc.h"
#include "platform/xpc/XpcObjects.h"
#include "tests/XpcWrapper/FakeAssistant.h"
#include "tests/XpcWrapper/XpcTesting.h"
#include "tests/common/PlatformFolder.h"

using namespace assistant;

namespace {

using xpctest::SRef;
using xpctest::CFakeAssistant;
using EAnswer = CFakeAssistant::EAnswer;


// Log lines captured by the hook; the wrapper's threads can write them, so g_LogMutex guards every
// access.
std::mutex g_LogMutex;
std::vector<std::string> g_Log;

// Ignores the level and stores each line so tests can count substrings.
void Hook(int, const char* line) {
  std::lock_guard<std::mutex> lock(g_LogMutex);
  g_Log.emplace_back(line);
}

// Counts matching lines, each line once even if part occurs in it several times.
size_t LogCount(const std::string& part) {
  std::lock_guard<std::mutex> lock(g_LogMutex);
  size_t n = 0;
  for (const auto& l : g_Log) n += l.find(part) != std::string::npos;
  return n;
}

// Returns an owned array. Each element is released right after appending, since the array holds
// its own reference.
xpc_object_t IntList(std::initializer_list<int64_t> values) {
  xpc_object_t a = xpc_array_create(nullptr, 0);
  for (int64_t v : values) {
    SRef<> n(xpc_int64_create(v));
    xpc_array_append_value(a, n.object);
  }
  return a;
}

// A message: number and keys set by `fill`.
xpc_object_t Message(EMessage number, const std::function<void(xpc_object_t)>& fill = {}) {
  xpc_object_t m = xpc_dictionary_create(nullptr, nullptr, 0);
  SetMessage(m, number);
  if (fill) fill(m);
  return m;
}

// Consumes value: the dictionary keeps its own reference and the caller's is released, so pass
// only a reference you own.
void Set(xpc_object_t m, const char* key, xpc_object_t value) {
  xpc_dictionary_set_value(m, key, value);
  xpc_release(value);
}

using Change = std::function<void(xpc_object_t)>;

// DeviceCreated for camera "abc" with every key, then `change`.
xpc_object_t Created(const Change& change = {}) {
  // Code 2 is 480p, as in the list and send tests. The negative host time shows that signs are
  // relayed unchanged.
  return Message(EMessage::DeviceCreated, [&](xpc_object_t m) {
    xpc_dictionary_set_string(m, kDevice, "abc");
    xpc_dictionary_set_string(m, kDeviceName, "Desk");
    xpc_dictionary_set_int64(m, kResolution, 2);
    xpc_dictionary_set_int64(m, kLatency, 3);
    xpc_dictionary_set_int64(m, kHostTime, -4);
    xpc_dictionary_set_int64(m, kMemorySize, 6);
    Set(m, kResolutions, IntList({2}));
    if (change) change(m);
  });
}

// VideoFrame for camera "abc" at time stamp 5, without its surface, then `change`.
xpc_object_t Frame(const Change& change) {
  return Message(EMessage::VideoFrame, [&](xpc_object_t m) {
    xpc_dictionary_set_string(m, kDevice, "abc");
    xpc_dictionary_set_int64(m, kTimestamp, 5);
    xpc_dictionary_set_int64(m, kHostTime, 0);
    change(m);
  });
}

// StartStream or StopStream for camera "abc" from port 9 (720p to start), then `change`.
xpc_object_t Stream(EMessage number, const Change& change = {}) {
  return Message(number, [&](xpc_object_t m) {
    xpc_dictionary_set_string(m, kDevice, "abc");
    xpc_dictionary_set_int64(m, kPort, 9);
    // Code 4 is 720p.
    if (number == EMessage::StartStream) xpc_dictionary_set_int64(m, kResolution, 4);
    if (change) change(m);
  });
}

// One table row: the role registered for it, a factory building a fresh message, and the observer
// lines it must produce, empty when it is dropped.
struct SMessageCase {
  const char* name;
  CXpcWrapper::EWrapperType role;
  std::function<xpc_object_t()> message;
  std::vector<std::string> calls;
};

class XpcWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installs the hook, then clears the log under the mutex, so counts cover only this test.
    utils::SetLogHook(Hook);
    std::lock_guard<std::mutex> lock(g_LogMutex);
    g_Log.clear();
  }
  // Unhooking stops anything from writing into g_Log after the test.
  void TearDown() override { utils::SetLogHook(nullptr); }

  // present receives whether the service reported that a server already exists.
  bool Register(CXpcWrapper::EWrapperType role, bool* present = nullptr) {
    return m_Wrapper->RegisterPeer(&m_Observer, role, present);
  }

  // Sends the message, then a marker the role always answers; returns the calls
  // the message itself made.
  std::vector<std::string> Deliver(CXpcWrapper::EWrapperType role, xpc_object_t message) {
    // The size is taken before sending, so only calls made afterwards are returned.
    const size_t before = m_Observer.Calls().size();
    m_Service->Send(message);
    // The marker is a message the role relays: ShowStatistics for a consumer, DropsChanged for
    // device "marker" for a producer. Both go over the same endpoint in order, so once the marker
    // arrives, the message before it has been handled.
    SRef<> marker(role == CXpcWrapper::Consumer ? Message(EMessage::ShowStatistics)
                                               : Message(EMessage::DropsChanged, [](xpc_object_t m) {
                                                   xpc_dictionary_set_string(m, kDevice, "marker");
                                                   xpc_dictionary_set_int64(m, kDrops, 0);
                                                 }));
    m_Service->Send(marker.object);
    const std::string last = role == CXpcWrapper::Consumer ? "ShowStatistics" : "DeviceDrops marker 0";
    EXPECT_EQ(m_Observer.WaitFor(last, before), last);
    std::vector<std::string> calls = m_Observer.Calls();
    // Drops the earlier calls and the marker's own line, leaving the message's calls, possibly
    // none.
    calls.erase(calls.begin(), calls.begin() + before);
    calls.pop_back();
    return calls;
  }

  // Delivers each case's message in its role and compares the calls it made.
  void Play(const std::vector<SMessageCase>& cases, const std::function<void()>& afterEach) {
    // The first registration is always as consumer.
    CXpcWrapper::EWrapperType registeredAs = CXpcWrapper::Consumer;
    ASSERT_TRUE(Register(registeredAs));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.role != registeredAs) {
        // A role change registers anew (the observer stays listed once).
        ASSERT_TRUE(m_Wrapper->RegisterPeer(nullptr, c.role, nullptr));
        registeredAs = c.role;
      }
      SRef<> message(c.message());
      EXPECT_EQ(Deliver(c.role, message.object), c.calls);
      afterEach();
    }
  }

  // Members are destroyed in reverse order: the wrapper ends first, while the observer and the
  // service still exist. The service is created before the wrapper registers.
  const std::string m_Dir = test_common::EmptyPlatformFolder();
  std::unique_ptr<CFakeAssistant> m_Service = std::make_unique<CFakeAssistant>();
  xpctest::CRecordingObserver m_Observer;
  std::unique_ptr<CXpcWrapper> m_Wrapper = std::make_unique<CXpcWrapper>();
};

// The service is a separate program: the numbers and key texts never change.
TEST(AssistantProtocol, WireNumbersAndKeys) {
  // Each message number is pinned to its integer; 2, 7, 10 and 13 are not used by this table.
  const std::pair<EMessage, int64_t> numbers[] = {
      {EMessage::IsAlive, 0},         {EMessage::VideoFrame, 1},      {EMessage::Register, 3},
      {EMessage::Connect, 4},         {EMessage::Unregister, 5},      {EMessage::ListDevices, 6},
      {EMessage::CreateDevice, 8},    {EMessage::RemoveDevice, 9},    {EMessage::DeviceCreated, 11},
      {EMessage::DeviceRemoved, 12},  {EMessage::StartStream, 14},    {EMessage::StopStream, 15},
      {EMessage::ShowStatistics, 16}, {EMessage::DropsChanged, 17},   {EMessage::ResetDrops, 18},
  };
  for (const auto& n : numbers) EXPECT_EQ(static_cast<int64_t>(n.first), n.second);
  const std::pair<const char*, const char*> keys[] = {
      {kServiceName, "com.zuno.cmio.vcam.Assistant"},
      {kMessage, "message"},         {kClient, "client"},           {kServerExist, "server_exist"},
      {kPort, "port"},               {kConnection, "connection"},   {kStatus, "status"},
      {kAlive, "alive"},             {kDevices, "devices"},         {kDevice, "device"},
      {kDeviceName, "device_name"},  {kResolution, "resolution"},   {kResolutions, "resolutions"},
      {kLatency, "latency"},         {kHostTime, "hosttime"},       {kMemorySize, "mem_size"},
      {kVideoFrame, "video_frame"},  {kTimestamp, "timestamp"},     {kDrops, "drops"},
      {kEntryUuid, "key_descr"},     {kEntryName, "key_name"},      {kEntryResolution, "key_resol"},
      {kEntryLatency, "key_latency"}, {kEntryTime, "key_time"},
  };
  // STREQ compares the texts, not the pointers.
  for (const auto& k : keys) EXPECT_STREQ(k.first, k.second);
}

TEST_F(XpcWrapperTest, RegistrationSendsRoleThenListener) {
  ASSERT_TRUE(Register(CXpcWrapper::Producer));
  // Registration sends Register, then Connect; Received waits for each.
  SRef<> reg(m_Service->Received(EMessage::Register)), conn(m_Service->Received(EMessage::Connect));
  ASSERT_TRUE(reg.object && conn.object);
  // A producer registers with client false.
  EXPECT_FALSE(xpc_dictionary_get_bool(reg.object, kClient));
  // Connect carries the port from the first registration, 7, and an endpoint for the plug-in's
  // listener.
  EXPECT_EQ(xpc_dictionary_get_int64(conn.object, kPort), 7);
  EXPECT_EQ(xpc_get_type(xpc_dictionary_get_value(conn.object, kConnection)), XPC_TYPE_ENDPOINT);
  // Registered already: nothing more is sent.
  EXPECT_TRUE(Register(CXpcWrapper::Producer));
  EXPECT_EQ(m_Service->Count(EMessage::Register), 1u);

  m_Wrapper->UnregisterPeer();
  SRef<> bye(m_Service->Received(EMessage::Unregister));
  ASSERT_TRUE(bye.object);
  // Unregister carries the same port.
  EXPECT_EQ(xpc_dictionary_get_int64(bye.object, kPort), 7);
}

struct SRegistrationCase {
  const char* name;
  CXpcWrapper::EWrapperType role;
  bool serverExist;
  assistant::EMessage scriptNumber;
  EAnswer answer;
  bool registered;
  const char* error;
};

TEST_F(XpcWrapperTest, RegistrationErrors) {
  // "second producer" fails because the service reports a server. A consumer may register beside
  // one. Close on Register, Refuse on Connect and Close on Connect each fail with their own error
  // text.
  const SRegistrationCase cases[] = {
      {"second producer", CXpcWrapper::Producer, true, EMessage::Register, EAnswer::Reply, false,
       "Another instance is already running"},
      {"consumer beside a producer", CXpcWrapper::Consumer, true, EMessage::Register, EAnswer::Reply, true, ""},
      {"register answered by an error", CXpcWrapper::Consumer, false, EMessage::Register, EAnswer::Close, false,
       "Connection interrupted"},
      {"listener refused", CXpcWrapper::Consumer, false, EMessage::Connect, EAnswer::Refuse, false, "!status"},
      {"connect answered by an error", CXpcWrapper::Consumer, false, EMessage::Connect, EAnswer::Close, false,
       "reply_type != XPC_TYPE_DICTIONARY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The wrapper is replaced before the service, so the old wrapper ends while its service still
    // exists.
    m_Wrapper = std::make_unique<CXpcWrapper>();
    m_Service = std::make_unique<CFakeAssistant>();
    m_Service->SetServerExist(c.serverExist);
    m_Service->Script(c.scriptNumber, c.answer);
    bool present = false;
    EXPECT_EQ(Register(c.role, &present), c.registered);
    // present mirrors serverExist in every case.
    EXPECT_EQ(present, c.serverExist);
    if (!c.registered) { EXPECT_EQ(m_Wrapper->GetError(), c.error); }
    // Unregistered, nothing goes out.
    EXPECT_EQ(m_Wrapper->CreateDevice("abc", "Desk", VideoResolutionType480p, {}, 0, 0), c.registered);
  }
}

TEST_F(XpcWrapperTest, NoServiceNoRegistration) {
  // Destroying the fake cancels its listener, so nothing listens on the service name.
  m_Service.reset();
  EXPECT_FALSE(Register(CXpcWrapper::Consumer));
  EXPECT_EQ(m_Wrapper->GetError(), "No server msg port");
}

TEST_F(XpcWrapperTest, HungServiceFailsRegistrationInTime) {
  // Ignore makes the fake record Register but never reply, so the wrapper's wait ends with a
  // timeout.
  m_Service->Script(EMessage::Register, EAnswer::Ignore);
  EXPECT_FALSE(Register(CXpcWrapper::Consumer));
  EXPECT_EQ(m_Wrapper->GetError(), "Reply timed out");
}

TEST_F(XpcWrapperTest, MessagesOfEachRole) {
  // The surface is 32x2, filled with 9. The frame case expects "32x2 9" followed by time stamp 5
  // and host time 0.
  cf::CRef<IOSurfaceRef> surface(xpctest::MakeSurface(32, 2, 9));
  const auto device = [](xpc_object_t m) { xpc_dictionary_set_string(m, kDevice, "abc"); };
  // Consumer cases come first, then producer ones, so Play registers anew only once. A message the
  // role does not handle records nothing. In the resolutions case only 2 and 4 survive; 0, 7, 9
  // and -1 are dropped.
  const std::vector<SMessageCase> cases = {
      {"consumer: video frame", CXpcWrapper::Consumer,
       [&] { return Frame([&](xpc_object_t m) { Set(m, kVideoFrame, IOSurfaceCreateXPCObject(surface.get())); }); },
       {"VideoFrameReady abc 32x2 9 5 0"}},
      {"consumer: device created, list filtered", CXpcWrapper::Consumer,
       [] { return Created([](xpc_object_t m) { Set(m, kResolutions, IntList({0, 2, 7, 4, 9, -1})); }); },
       {"DeviceAdded abc Desk 2 [2,4] 3 -4 6"}},
      {"consumer: device removed", CXpcWrapper::Consumer, [&] { return Message(EMessage::DeviceRemoved, device); },
       {"DeviceRemoved abc"}},
      {"consumer: all devices removed", CXpcWrapper::Consumer,
       [&] {
         // An empty device is relayed as is and recorded as "DeviceRemoved " with a trailing
         // space.
         return Message(EMessage::DeviceRemoved, [](xpc_object_t m) { xpc_dictionary_set_string(m, kDevice, ""); });
       },
       {"DeviceRemoved "}},
      {"consumer: reset drops", CXpcWrapper::Consumer, [&] { return Message(EMessage::ResetDrops, device); },
       {"DeviceResetDrops abc"}},
      {"consumer: start stream is the producer's", CXpcWrapper::Consumer,
       [] { return Stream(EMessage::StartStream); },
       {}},
      {"consumer: unknown number", CXpcWrapper::Consumer,
       [&] { return Message(static_cast<EMessage>(99), device); }, {}},
      {"consumer: no number", CXpcWrapper::Consumer,
       [&] {
         xpc_object_t m = xpc_dictionary_create(nullptr, nullptr, 0);
         // Text under "message" is no message number, so nothing is relayed.
         xpc_dictionary_set_string(m, kMessage, "11");
         return m;
       },
       {}},
      {"producer: start stream", CXpcWrapper::Producer,
       [] { return Stream(EMessage::StartStream); },
       {"DeviceStreamStart abc 4 9"}},
      {"producer: stop stream", CXpcWrapper::Producer,
       [] { return Stream(EMessage::StopStream); },
       {"DeviceStreamStop abc 9"}},
      {"producer: drops keep their low 32 bits", CXpcWrapper::Producer,
       [&] {
         return Message(EMessage::DropsChanged, [&](xpc_object_t m) {
           device(m);
           // 2^32 + 5 keeps its low 32 bits, so the observer sees 5.
           xpc_dictionary_set_int64(m, kDrops, (int64_t{1} << 32) + 5);
         });
       },
       {"DeviceDrops abc 5"}},
      {"producer: video frame is the consumers'", CXpcWrapper::Producer,
       [&] { return Frame([&](xpc_object_t m) { Set(m, kVideoFrame, IOSurfaceCreateXPCObject(surface.get())); }); },
       {}},
      {"producer: statistics are the consumers'", CXpcWrapper::Producer,
       [&] { return Message(EMessage::ShowStatistics); }, {}},
  };
  // No check runs between cases.
  Play(cases, [] {});
}

TEST_F(XpcWrapperTest, IsAliveAndDeviceRemovedAreAnswered) {
  ASSERT_TRUE(Register(CXpcWrapper::Consumer));
  SRef<> alive(Message(EMessage::IsAlive));
  // IsAlive is answered with alive true.
  SRef<> answer(m_Service->SendSync(alive.object));
  ASSERT_EQ(xpc_get_type(answer.object), XPC_TYPE_DICTIONARY);
  EXPECT_TRUE(xpc_dictionary_get_bool(answer.object, kAlive));

  // 12 is answered, empty, after the observers ran; also when it is unusable.
  for (bool usable : {true, false}) {
    SCOPED_TRACE(usable);
    // Either way the reply is an empty dictionary. Only the usable message, the one with a device,
    // reaches the observer.
    SRef<> removed(Message(EMessage::DeviceRemoved, [&](xpc_object_t m) {
      if (usable) xpc_dictionary_set_string(m, kDevice, "abc");
    }));
    const size_t before = m_Observer.Calls().size();
    SRef<> reply(m_Service->SendSync(removed.object));
    ASSERT_EQ(xpc_get_type(reply.object), XPC_TYPE_DICTIONARY);
    EXPECT_EQ(xpc_dictionary_get_count(reply.object), 0u);
    // The reply comes after the observer calls, so the count is final by the time SendSync
    // returns.
    EXPECT_EQ(m_Observer.Calls().size(), before + (usable ? 1 : 0));
  }
}

TEST_F(XpcWrapperTest, HostileMessagesAreDroppedAndLogged) {
  // A surface memory smaller than its header, sent as a surface object.
  const int tiny = memfd_create("tiny", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  // A 10-byte memfd, sealed against shrinking and growing so its size stays fixed.
  ASSERT_EQ(ftruncate(tiny, 10), 0);
  fcntl(tiny, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
  // Each call wraps a fresh dup of the memfd, so each message gets its own descriptor.
  const auto tinySurface = [&] { return new xpc::CDescriptor(XPC_TYPE_IOSURFACE, dup(tiny), -1); };
  // Each case breaks one key of an otherwise valid message, and none may reach the observer. In
  // "no frame size left", 0, 7 and 99 are all filtered out.
  const std::vector<SMessageCase> cases = {
      {"created without device", CXpcWrapper::Consumer,
       [&] { return Created([](xpc_object_t m) { xpc_dictionary_set_value(m, kDevice, nullptr); }); }, {}},
      {"created with a number for the device", CXpcWrapper::Consumer,
       [&] { return Created([](xpc_object_t m) { xpc_dictionary_set_int64(m, kDevice, 5); }); }, {}},
      {"created without name", CXpcWrapper::Consumer,
       [&] { return Created([](xpc_object_t m) { xpc_dictionary_set_value(m, kDeviceName, nullptr); }); }, {}},
      {"resolutions no array", CXpcWrapper::Consumer,
       [&] { return Created([](xpc_object_t m) { xpc_dictionary_set_int64(m, kResolutions, 2); }); }, {}},
      {"resolutions holding text", CXpcWrapper::Consumer,
       [&] { return Created([](xpc_object_t m) {
         // An integer followed by a string: the mixed array rejects the message.
         xpc_object_t list = IntList({2});
         SRef<> text(xpc_string_create("4"));
         xpc_array_append_value(list, text.object);
         Set(m, kResolutions, list);
       }); },
       {}},
      {"no frame size left", CXpcWrapper::Consumer,
       [&] { return Created([](xpc_object_t m) { Set(m, kResolutions, IntList({0, 7, 99})); }); }, {}},
      {"frame without surface", CXpcWrapper::Consumer, [&] { return Frame([](xpc_object_t) {}); }, {}},
      {"frame with a number for the surface", CXpcWrapper::Consumer,
       [&] { return Frame([](xpc_object_t m) { xpc_dictionary_set_int64(m, kVideoFrame, 3); }); }, {}},
      {"frame smaller than its header", CXpcWrapper::Consumer,
       [&] { return Frame([&](xpc_object_t m) { Set(m, kVideoFrame, tinySurface()); }); }, {}},
      {"reset drops without device", CXpcWrapper::Consumer, [] { return Message(EMessage::ResetDrops); }, {}},
      {"start stream without port", CXpcWrapper::Producer,
       [] {
         // Removes the port key.
         return Stream(EMessage::StartStream, [](xpc_object_t m) { xpc_dictionary_set_value(m, kPort, nullptr); });
       },
       {}},
      {"drops as text", CXpcWrapper::Producer,
       [] {
         return Message(EMessage::DropsChanged, [](xpc_object_t m) {
           xpc_dictionary_set_string(m, kDevice, "abc");
           // The drops count given as text instead of a number.
           xpc_dictionary_set_string(m, kDrops, "5");
         });
       },
       {}},
  };
  size_t dropped = 0;
  // After each case, the count of "Dropped message" lines must grow by exactly one, so each
  // rejection is logged once.
  Play(cases, [&] { EXPECT_EQ(LogCount("🔴 Dropped message"), ++dropped); });
  // Closes the original descriptor; each message was given its own dup.
  close(tiny);
}

TEST_F(XpcWrapperTest, SendsCarryTheirKeys) {
  ASSERT_TRUE(Register(CXpcWrapper::Producer));
  EXPECT_TRUE(m_Wrapper->CreateDevice("abc", "Desk", VideoResolutionType480p,
                                      {VideoResolutionType480p, VideoResolutionType720p}, 0, 0));
  SRef<> create(m_Service->Received(EMessage::CreateDevice));
  ASSERT_TRUE(create.object);
  EXPECT_STREQ(xpc_dictionary_get_string(create.object, kDevice), "abc");
  EXPECT_STREQ(xpc_dictionary_get_string(create.object, kDeviceName), "Desk");
  // 480p goes out as 2, and the second resolution in the list, 720p, as 4.
  EXPECT_EQ(xpc_dictionary_get_int64(create.object, kResolution), 2);
  xpc_object_t list = xpc_dictionary_get_value(create.object, kResolutions);
  ASSERT_EQ(xpc_array_get_count(list), 2u);
  EXPECT_EQ(xpc_array_get_int64(list, 1), 4);

  cf::CRef<IOSurfaceRef> surface(xpctest::MakeSurface(8, 8, 3));
  m_Wrapper->SendVideoFrame("abc", surface.get(), 123456789, 0);
  SRef<> frame(m_Service->Received(EMessage::VideoFrame));
  ASSERT_TRUE(frame.object);
  EXPECT_EQ(xpc_dictionary_get_int64(frame.object, kTimestamp), 123456789);
  // The surface travels as an XPC object; looked up on the fake's side, it shows the same memory,
  // first byte 3.
  cf::CRef<IOSurfaceRef> received(IOSurfaceLookupFromXPCObject(xpc_dictionary_get_value(frame.object, kVideoFrame)));
  ASSERT_TRUE(received);
  EXPECT_EQ(static_cast<const uint8_t*>(IOSurfaceGetBaseAddress(received.get()))[0], 3);

  m_Wrapper->NotifyResetDrops("abc");
  m_Wrapper->NotifyDropsChanged("abc", 0xFFFFFFFFu);
  m_Wrapper->RemoveDevice("abc");
  SRef<> reset(m_Service->Received(EMessage::ResetDrops)), drops(m_Service->Received(EMessage::DropsChanged)),
      removed(m_Service->Received(EMessage::RemoveDevice));
  ASSERT_TRUE(reset.object && drops.object && removed.object);
  // 0xFFFFFFFF arrives as 4294967295 in the int64 field, not as -1.
  EXPECT_EQ(xpc_dictionary_get_int64(drops.object, kDrops), 0xFFFFFFFFll);
  EXPECT_STREQ(xpc_dictionary_get_string(removed.object, kDevice), "abc");

  // Switching to consumer registers anew. StartStream and StopStream carry the port of that new
  // registration and the code 4 for 720p.
  ASSERT_TRUE(Register(CXpcWrapper::Consumer));
  const int64_t port = m_Service->LastPort();
  m_Wrapper->StartStream("abc", VideoResolutionType720p);
  m_Wrapper->StopStream("abc");
  SRef<> start(m_Service->Received(EMessage::StartStream)), stop(m_Service->Received(EMessage::StopStream));
  ASSERT_TRUE(start.object && stop.object);
  EXPECT_EQ(xpc_dictionary_get_int64(start.object, kPort), port);
  EXPECT_EQ(xpc_dictionary_get_int64(start.object, kResolution), 4);
  EXPECT_EQ(xpc_dictionary_get_int64(stop.object, kPort), port);
}

// Returns an owned entry. Its latency of 2^32 + 3 keeps only 3 once read, and its time is 11.
xpc_object_t DeviceEntry(const char* uuid, const char* name, std::initializer_list<int64_t> codes) {
  xpc_object_t d = xpc_dictionary_create(nullptr, nullptr, 0);
  xpc_dictionary_set_string(d, kEntryUuid, uuid);
  xpc_dictionary_set_string(d, kEntryName, name);
  xpc_dictionary_set_int64(d, kEntryResolution, 2);
  xpc_dictionary_set_int64(d, kEntryLatency, (int64_t{1} << 32) + 3);
  xpc_dictionary_set_int64(d, kEntryTime, 11);
  Set(d, kResolutions, IntList(codes));
  return d;
}

TEST_F(XpcWrapperTest, ListDevicesInReplyOrder) {
  ASSERT_TRUE(Register(CXpcWrapper::Consumer));
  xpc_object_t reply = xpc_dictionary_create(nullptr, nullptr, 0);
  xpc_object_t devices = xpc_array_create(nullptr, 0);
  for (xpc_object_t d : {DeviceEntry("one", "Desk", {2, 4}), DeviceEntry("bad", "", {}),
                         DeviceEntry("two", "Hall", {5})}) {
    // The "bad" entry gets an integer name. That entry and the trailing string element are the two
    // entries that are skipped.
    if (std::string(xpc_dictionary_get_string(d, kEntryUuid)) == "bad") xpc_dictionary_set_int64(d, kEntryName, 1);
    xpc_array_append_value(devices, d);
    xpc_release(d);
  }
  SRef<> text(xpc_string_create("no device"));
  xpc_array_append_value(devices, text.object);
  // Set consumes devices, and SetDeviceList takes over reply.
  Set(reply, kDevices, devices);
  m_Service->SetDeviceList(reply);

  std::vector<SCameraPreferences::CameraDescription> list;
  m_Wrapper->ListDevices(list);
  // Only "one" and "two" remain, in reply order; description repeats the uuid.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].uuid, "one");
  EXPECT_EQ(list[0].description, "one");
  EXPECT_EQ(list[0].name, "Desk");
  EXPECT_EQ(list[0].latency, 3u);
  EXPECT_EQ(list[0].time, 11);
  // Codes 2 and 4 become 480p and 720p.
  EXPECT_EQ(list[0].resolutions, (std::vector<VideoResolutionType>{VideoResolutionType480p, VideoResolutionType720p}));
  EXPECT_EQ(list[1].uuid, "two");
  // One resolutions_available line is logged per accepted entry.
  EXPECT_EQ(LogCount("🟢 resolutions_available - "), 2u);

  // "devices" not an array: nothing is added.
  xpc_object_t bad = xpc_dictionary_create(nullptr, nullptr, 0);
  xpc_dictionary_set_int64(bad, kDevices, 2);
  m_Service->SetDeviceList(bad);
  // A devices value that is not an array adds nothing; the two earlier entries remain.
  m_Wrapper->ListDevices(list);
  EXPECT_EQ(list.size(), 2u);
}

TEST_F(XpcWrapperTest, ProducerRegistersAgainAndTellsTheNewService) {
  ASSERT_TRUE(Register(CXpcWrapper::Producer));
  ASSERT_TRUE(m_Wrapper->CreateDevice("abc", "Desk", VideoResolutionType480p, {VideoResolutionType480p}, 0, 0));
  ASSERT_TRUE(m_Wrapper->CreateDevice("gone", "Hall", VideoResolutionType480p, {VideoResolutionType480p}, 0, 0));
  SRef<> start(Message(EMessage::StartStream, [](xpc_object_t m) {
    xpc_dictionary_set_string(m, kDevice, "abc");
    xpc_dictionary_set_int64(m, kPort, 9);
    xpc_dictionary_set_int64(m, kResolution, 4);
  }));
  // A stream from port 9 is running before the service drops.
  EXPECT_EQ(Deliver(CXpcWrapper::Producer, start.object), std::vector<std::string>{"DeviceStreamStart abc 4 9"});
  // Announcements go unanswered: a service that goes away before reading them loses them, so
  // the old service reads both first and the next two are the new service's.
  SRef<> announced(m_Service->Received(EMessage::CreateDevice, 1));
  ASSERT_TRUE(announced.object);

  // The new service refuses the first attempt; a later one succeeds.
  m_Service->Script(EMessage::Connect, EAnswer::Refuse);
  const size_t before = m_Observer.Calls().size();
  // Cancelling the plug-in's connections interrupts its service, so it registers again.
  m_Service->DropClients();
  // Index 2 is the third Register: the first one, the attempt whose Connect is refused, then a
  // later one.
  SRef<> third(m_Service->Received(EMessage::Register, 2));
  ASSERT_TRUE(third.object);
  EXPECT_FALSE(xpc_dictionary_get_bool(third.object, kClient));
  // The old consumers' requests end; every camera is announced again.
  EXPECT_EQ(m_Observer.WaitFor("DeviceStreamStop", before), "DeviceStreamStop abc 9");
  // Indices 2 and 3 are the two cameras announced again, in creation order.
  SRef<> againAbc(m_Service->Received(EMessage::CreateDevice, 2));
  SRef<> againGone(m_Service->Received(EMessage::CreateDevice, 3));
  ASSERT_TRUE(againAbc.object && againGone.object)
      << m_Service->Count(EMessage::Register) << " " << m_Service->Count(EMessage::Connect) << " "
      << m_Service->Count(EMessage::CreateDevice);
  EXPECT_STREQ(xpc_dictionary_get_string(againAbc.object, kDevice), "abc");
  EXPECT_STREQ(xpc_dictionary_get_string(againGone.object, kDevice), "gone");
  // A camera removed while no service listened is withdrawn from the next one.
  m_Service->Script(EMessage::Register, EAnswer::Close);
  m_Service->DropClients();
  SRef<> refused(m_Service->Received(EMessage::Register, 3));
  ASSERT_TRUE(refused.object);
  // The removal must reach whichever service registers next; Received waits up to 20 s for it.
  m_Wrapper->RemoveDevice("gone");
  SRef<> removal(m_Service->Received(EMessage::RemoveDevice));
  ASSERT_TRUE(removal.object);
  EXPECT_STREQ(xpc_dictionary_get_string(removal.object, kDevice), "gone");

  // Listed once: one call per event.
  SRef<> drops(Message(EMessage::DropsChanged, [](xpc_object_t m) {
    xpc_dictionary_set_string(m, kDevice, "abc");
    xpc_dictionary_set_int64(m, kDrops, 1);
  }));
  // After all the registrations, the observer is still listed once.
  EXPECT_EQ(Deliver(CXpcWrapper::Producer, drops.object), std::vector<std::string>{"DeviceDrops abc 1"});
}

// Removes a camera at a stream stop: the plug-in doing so while the
// producer tells a new service its cameras again.
class CRemovingObserver : public xpctest::CRecordingObserver {
 public:
  explicit CRemovingObserver(std::string camera) : m_Camera(std::move(camera)) {}
  void SetWrapper(CXpcWrapper* wrapper) { m_Wrapper = wrapper; }
  // Records the stop, then removes m_Camera from inside the callback. Nothing is removed until
  // SetWrapper has run.
  void DeviceStreamStop(const std::string& device, int64_t port) override {
    CRecordingObserver::DeviceStreamStop(device, port);
    if (m_Wrapper) m_Wrapper->RemoveDevice(m_Camera);
  }

 private:
  const std::string m_Camera;
  CXpcWrapper* m_Wrapper = nullptr;
};

TEST_F(XpcWrapperTest, CameraRemovedWhileTheNewServiceIsToldStaysRemoved) {
  // Declared before the wrapper, which calls it until it ends.
  CRemovingObserver observer("gone");
  // Uses its own observer and wrapper; the fixture's wrapper stays unregistered.
  CXpcWrapper wrapper;
  observer.SetWrapper(&wrapper);
  ASSERT_TRUE(wrapper.RegisterPeer(&observer, CXpcWrapper::Producer, nullptr));
  ASSERT_TRUE(wrapper.CreateDevice("gone", "Hall", VideoResolutionType480p, {VideoResolutionType480p}, 0, 0));
  ASSERT_TRUE(wrapper.CreateDevice("abc", "Desk", VideoResolutionType480p, {VideoResolutionType480p}, 0, 0));
  SRef<> start(Stream(EMessage::StartStream));
  m_Service->Send(start.object);
  // Port 9 at code 4, from Stream's defaults.
  ASSERT_EQ(observer.WaitFor("DeviceStreamStart"), "DeviceStreamStart abc 4 9");
  SRef<> announced(m_Service->Received(EMessage::CreateDevice, 1));
  ASSERT_TRUE(announced.object);

  // The old request's end comes before the cameras are told again; "gone" is removed then.
  m_Service->DropClients();
  // The first RemoveDevice sent is "gone", removed from within the stop callback.
  SRef<> removal(m_Service->Received(EMessage::RemoveDevice));
  ASSERT_TRUE(removal.object);
  EXPECT_STREQ(xpc_dictionary_get_string(removal.object, kDevice), "gone");
  // The same connection carries them in order: the new service learns "abc" alone.
  SRef<> again(m_Service->Received(EMessage::CreateDevice, 2));
  ASSERT_TRUE(again.object);
  // "abc" is the only camera announced to the new service.
  EXPECT_STREQ(xpc_dictionary_get_string(again.object, kDevice), "abc");
}

TEST_F(XpcWrapperTest, ConsumerRegistersAgainAndResumesItsStreams) {
  ASSERT_TRUE(Register(CXpcWrapper::Consumer));
  m_Wrapper->StartStream("abc", VideoResolutionType720p);
  SRef<> first(m_Service->Received(EMessage::StartStream));
  ASSERT_TRUE(first.object);
  // The new service's device list holds "abc", which comes back as DeviceAdded after registering
  // again.
  xpc_object_t reply = xpc_dictionary_create(nullptr, nullptr, 0);
  xpc_object_t devices = xpc_array_create(nullptr, 0);
  SRef<> entry(DeviceEntry("abc", "Desk", {2, 4}));
  xpc_array_append_value(devices, entry.object);
  Set(reply, kDevices, devices);
  m_Service->SetDeviceList(reply);

  m_Service->DropClients();
  // The second StartStream is the stream resumed on the new registration.
  SRef<> again(m_Service->Received(EMessage::StartStream, 1));
  ASSERT_TRUE(again.object);
  EXPECT_EQ(xpc_dictionary_get_int64(again.object, kPort), m_Service->LastPort());
  // Ports count up, so the new port differs from the first one.
  EXPECT_NE(xpc_dictionary_get_int64(again.object, kPort), xpc_dictionary_get_int64(first.object, kPort));
  EXPECT_EQ(xpc_dictionary_get_int64(again.object, kResolution), 4);
  // The entry's latency 2^32 + 3 becomes 3 and its time 11 is the host time; the memory size is 0.
  EXPECT_EQ(m_Observer.WaitFor("DeviceAdded"), "DeviceAdded abc Desk 2 [2,4] 3 11 0");
}

}  // namespace

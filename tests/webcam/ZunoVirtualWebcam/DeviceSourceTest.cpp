// One camera: the frame pick, its properties, and frames flowing from the sink to
// camera users on the timers.
#include <optional>

#include <gtest/gtest.h>

#include "platform/cmioext/UptimeClock.h"
#include "tests/webcam/ZunoVirtualWebcam/ExtensionFixture.h"

using namespace cmioext_test;
namespace zw = zuno_webcam;

namespace {

constexpr int64_t W = zw::kFrameWindowNs;
constexpr int64_t kNow = 1000000000000;  // any time well after the start of the clock

struct SPickCase {
  const char* name;
  std::optional<int64_t> last;   // a frame taken before, at now + this
  std::vector<int64_t> frames;   // queued, at now + each
  std::optional<int64_t> sent;   // the frame taken, at now + this
  uint32_t drops;
  size_t dropAnnouncements;
  CMItemCount left;
};

const SPickCase kPickCases[] = {
    {"empty queue", std::nullopt, {}, std::nullopt, 0, 0, 0},
    {"three stale frames", std::nullopt, {-W, -2 * W, -3 * W}, std::nullopt, 3, 3, 0},
    {"head at now - W is stale", std::nullopt, {-W}, std::nullopt, 1, 1, 0},
    {"head at now - W + 1 is sent", std::nullopt, {-W + 1}, -W + 1, 0, 0, 0},
    {"lone frame at now + W is sent", std::nullopt, {W}, W, 0, 0, 0},
    {"lone frame at now + W + 1 is held", std::nullopt, {W + 1}, std::nullopt, 0, 0, 1},
    {"cadence wins over a nearer frame", -2 * W - W / 2 + 1, {-W / 2, 0}, -W / 2, 0, 0, 1},
    {"two windows after the last is no cadence", -2 * W - W / 2, {-W / 2, 0}, 0, 1, 0, 0},
    {"equal distances send the earlier", std::nullopt, {-10, 10}, -10, 0, 0, 1},
    {"the queue sorts by time", std::nullopt, {10, -10}, -10, 0, 0, 1},
    {"a strictly nearer next frame is sent", std::nullopt, {-10, 9}, 9, 1, 0, 0},
    {"cadence far from now", -10 * W, {-9 * W + W / 2}, std::nullopt, 1, 1, 0},
};

class FramePickTest : public CExtensionFixture, public ::testing::WithParamInterface<SPickCase> {};

}  // namespace

TEST_P(FramePickTest, PicksAsTheRulesSay) {
  const SPickCase& c = GetParam();
  CreateDevice("Cam", "U1", {Num(4)});
  auto source = DeviceSource("U1");
  CMBufferQueueRef queue = source->BufferQueue();
  if (c.last) {
    ASSERT_EQ(CMBufferQueueEnqueue(queue, SampleAt(kNow + *c.last).get()), 0);
    ASSERT_TRUE(source->getNextFrameAt(kNow + *c.last));
  }
  for (int64_t f : c.frames) ASSERT_EQ(CMBufferQueueEnqueue(queue, SampleAt(kNow + f).get()), 0);
  cf::CRef<CMSampleBufferRef> frame = source->getNextFrameAt(kNow);
  ASSERT_EQ(frame.get() != nullptr, c.sent.has_value());
  if (c.sent) { EXPECT_EQ(PtsOf(frame.get()), kNow + *c.sent); }
  EXPECT_EQ(source->Drops(), c.drops);
  EXPECT_EQ(Announced(source->device(), zw::CMIOExtensionPropertyDevice_Drops).size(), c.dropAnnouncements);
  EXPECT_EQ(CMBufferQueueGetBufferCount(queue), c.left);
}

INSTANTIATE_TEST_SUITE_P(Cases, FramePickTest, ::testing::ValuesIn(kPickCases),
                         [](const ::testing::TestParamInfo<SPickCase>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p)
                             if (isalnum(static_cast<unsigned char>(*p))) n += *p;
                           return n;
                         });

using DeviceSourceTest = CExtensionFixture;

TEST_F(DeviceSourceTest, EachNewClientsNameAndPidShareItsNumber) {
  const CMIOExtensionClientRef first = NewClient(), second = NewClient();
  EXPECT_EQ(first->clientID(), "client-1");
  EXPECT_EQ(first->pid(), 1001);
  EXPECT_EQ(second->clientID(), "client-2");
  EXPECT_EQ(second->pid(), 1002);
}

TEST_F(DeviceSourceTest, AHeldFrameClearsTheCadence) {
  CreateDevice("Cam", "U1", {Num(4)});
  auto source = DeviceSource("U1");
  CMBufferQueueRef queue = source->BufferQueue();
  CMBufferQueueEnqueue(queue, SampleAt(kNow).get());
  ASSERT_TRUE(source->getNextFrameAt(kNow));
  CMBufferQueueEnqueue(queue, SampleAt(kNow + 5 * W).get());
  EXPECT_FALSE(source->getNextFrameAt(kNow + 3 * W));  // held
  // With the cadence of kNow this frame would be taken at any time; now it is early.
  CMBufferQueueEnqueue(queue, SampleAt(kNow + W + W / 2).get());
  EXPECT_FALSE(source->getNextFrameAt(kNow - 2 * W));
  EXPECT_EQ(CMBufferQueueGetBufferCount(queue), 2);
}

TEST_F(DeviceSourceTest, ActiveFormatFollowsCameraUsers) {
  CreateDevice("Cam", "U1", {Num(4), Num(5)});
  CMIOExtensionDeviceRef device = DeviceByLegacyID("U1");
  ASSERT_TRUE(device);
  const CMIOObjectID sourceStream = device->streams()[0]->objectID();
  EXPECT_EQ(ReadDeviceU32(device, zw::CMIOExtensionPropertyDevice_ActiveFormat), 7u);

  CMIOExtensionClientRef first = NewClient(), second = NewClient();
  ASSERT_EQ(m_Runtime->StartStream(first, sourceStream), 0);
  EXPECT_EQ(ReadDeviceU32(device, zw::CMIOExtensionPropertyDevice_ActiveFormat), 4u);
  ASSERT_EQ(m_Runtime->StartStream(second, sourceStream), 0);
  EXPECT_EQ(Announced(device, zw::CMIOExtensionPropertyDevice_ActiveFormat), (std::vector<uint32_t>{4}));

  // Index 1 announces 1920x1080; the index reads back as 0.
  CMIOExtensionStreamProperties index;
  index.setActiveFormatIndex(1);
  ASSERT_EQ(m_Runtime->SetProperties(sourceStream, index.propertiesDictionary()), 0);
  EXPECT_EQ(Announced(device, zw::CMIOExtensionPropertyDevice_ActiveFormat), (std::vector<uint32_t>{4, 5}));
  CMIOExtensionPropertyStates read;
  ASSERT_EQ(m_Runtime->GetProperties(sourceStream, {CMIOExtensionPropertyStreamActiveFormatIndex}, read), 0);
  int64_t value = -1;
  CFNumberGetValue(static_cast<CFNumberRef>(read[CMIOExtensionPropertyStreamActiveFormatIndex].value()),
                   kCFNumberSInt64Type, &value);
  EXPECT_EQ(value, 0);

  ASSERT_EQ(m_Runtime->StopStream(second, sourceStream), 0);
  EXPECT_EQ(Announced(device, zw::CMIOExtensionPropertyDevice_ActiveFormat).size(), 2u);
  ASSERT_EQ(m_Runtime->StopStream(first, sourceStream), 0);
  EXPECT_EQ(Announced(device, zw::CMIOExtensionPropertyDevice_ActiveFormat), (std::vector<uint32_t>{4, 5, 7}));
  EXPECT_EQ(ReadDeviceU32(device, zw::CMIOExtensionPropertyDevice_ActiveFormat), 7u);
  // A stop nobody started changes nothing.
  EXPECT_NE(m_Runtime->StopStream(first, sourceStream), 0);
  DeviceSource("U1")->stopStreaming();
  ASSERT_EQ(m_Runtime->StartStream(first, sourceStream), 0);
  EXPECT_EQ(ReadDeviceU32(device, zw::CMIOExtensionPropertyDevice_ActiveFormat), 5u);
  m_Runtime->Disconnect(first);
  EXPECT_EQ(ReadDeviceU32(device, zw::CMIOExtensionPropertyDevice_ActiveFormat), 7u);
}

TEST_F(DeviceSourceTest, AnIndexOutsideTheListReadsAsTheFirstFormat) {
  CreateDevice("Cam", "U1", {Num(5), Num(4)});
  CMIOExtensionDeviceRef device = DeviceByLegacyID("U1");
  const CMIOObjectID sourceStream = device->streams()[0]->objectID();
  CMIOExtensionStreamProperties index;
  index.setActiveFormatIndex(2);
  ASSERT_EQ(m_Runtime->SetProperties(sourceStream, index.propertiesDictionary()), 0);
  EXPECT_TRUE(m_Log.Has("Invalid index"));
  ASSERT_EQ(m_Runtime->StartStream(NewClient(), sourceStream), 0);
  EXPECT_EQ(ReadDeviceU32(device, zw::CMIOExtensionPropertyDevice_ActiveFormat), 5u);
}

// Codes of 8 and above make no format: a user on such a camera reads 7.
TEST_F(DeviceSourceTest, WithoutFormatsAUserReadsSeven) {
  CreateDevice("Cam", "U1", {Num(9)});
  CMIOExtensionDeviceRef device = DeviceByLegacyID("U1");
  ASSERT_TRUE(device);
  ASSERT_EQ(m_Runtime->StartStream(NewClient(), device->streams()[0]->objectID()), 0);
  EXPECT_EQ(ReadDeviceU32(device, zw::CMIOExtensionPropertyDevice_ActiveFormat), 7u);
}

TEST_F(DeviceSourceTest, AnyWriteOfTheDropCountResetsIt) {
  CreateDevice("Cam", "U1", {Num(4)});
  auto source = DeviceSource("U1");
  CMBufferQueueEnqueue(source->BufferQueue(), SampleAt(kNow - 2 * W).get());
  source->getNextFrameAt(kNow);
  EXPECT_EQ(ReadDeviceU32(source->device(), zw::CMIOExtensionPropertyDevice_Drops), 1u);
  EXPECT_TRUE(m_Log.Has("dropped total {length = 4, bytes = 0x01000000} frames"));
  const uint8_t five[4] = {5, 0, 0, 0};
  ASSERT_EQ(m_Runtime->SetProperties(source->device()->objectID(),
                                     {{zw::CMIOExtensionPropertyDevice_Drops,
                                       CMIOExtensionPropertyState::WithData(five, 4)}}),
            0);
  EXPECT_EQ(ReadDeviceU32(source->device(), zw::CMIOExtensionPropertyDevice_Drops), 0u);
}

TEST_F(DeviceSourceTest, DeviceAnswersItsFixedProperties) {
  CreateDevice("Cam", "U1", {Num(4)});
  CMIOExtensionDeviceRef device = DeviceByLegacyID("U1");
  CMIOExtensionPropertyStates states;
  ASSERT_EQ(m_Runtime->GetProperties(device->objectID(),
                                     {CMIOExtensionPropertyDeviceModel, CMIOExtensionPropertyDeviceTransportType,
                                      "4cc_zzzz_glob_0000"},
                                     states),
            0);
  EXPECT_EQ(states.size(), 2u);
  int64_t transport = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(states[CMIOExtensionPropertyDeviceTransportType].value()),
                   kCFNumberSInt64Type, &transport);
  EXPECT_EQ(transport, FourCC("virt"));
  char model[32] = {};
  CFStringGetCString(static_cast<CFStringRef>(states[CMIOExtensionPropertyDeviceModel].value()), model, sizeof model,
                     kCFStringEncodingUTF8);
  EXPECT_STREQ(model, "Zuno Camera");
}

// The sink admits one application client at a time and hands it to the device.
TEST_F(DeviceSourceTest, SinkAdmitsOneClientAndConsumesItsBuffers) {
  CreateDevice("Cam", "U1", {Num(4)});
  auto source = DeviceSource("U1");
  const CMIOObjectID sink = source->device()->streams()[1]->objectID();
  CMIOExtensionClientRef app = NewClient(), other = NewClient();
  ASSERT_EQ(m_Runtime->StartStream(app, sink), 0);
  EXPECT_NE(m_Runtime->StartStream(other, sink), 0);
  EXPECT_EQ(source->streamSink()->client(), app);

  // Nothing queued: the consume completes at once with no buffer.
  EXPECT_THROW(source->streamSink()->consumeSampleBuffer(app), zw::Errors);
  ASSERT_EQ(m_Runtime->EnqueueSampleBuffer(app, sink, SampleAt(1).get()), 0);
  ASSERT_EQ(m_Runtime->EnqueueSampleBuffer(app, sink, SampleAt(2).get()), 0);
  auto first = source->streamSink()->consumeSampleBuffer(app);
  EXPECT_EQ(PtsOf(first.sampleBuffer.get()), 1);
  EXPECT_TRUE(first.hasMoreSampleBuffers);
  auto second = source->streamSink()->consumeSampleBuffer(app);
  EXPECT_FALSE(second.hasMoreSampleBuffers);

  // A consume for a client that has gone is an error, not a wait.
  m_Runtime->Disconnect(app);
  EXPECT_THROW(source->streamSink()->consumeSampleBuffer(app), NSError);
  EXPECT_TRUE(m_Log.Has("ZunoVirtualWebcamStreamSink::stopStream()"));
}

TEST_F(DeviceSourceTest, SinkQueueIsBoundedAndReset) {
  CreateDevice("Cam", "U1", {Num(4)});
  auto source = DeviceSource("U1");
  const CMIOObjectID sink = source->device()->streams()[1]->objectID();
  CMIOExtensionClientRef app = NewClient();
  for (size_t i = 0; i < CMIOExtensionRuntime::kSinkQueueCapacity; ++i)
    ASSERT_EQ(m_Runtime->EnqueueSampleBuffer(app, sink, SampleAt(static_cast<int64_t>(i)).get()), 0);
  EXPECT_NE(m_Runtime->EnqueueSampleBuffer(app, sink, SampleAt(99).get()), 0);
  size_t count = 0;
  ASSERT_EQ(m_Runtime->SinkQueueCount(app, sink, count), 0);
  EXPECT_EQ(count, CMIOExtensionRuntime::kSinkQueueCapacity);
  ASSERT_EQ(m_Runtime->ResetSinkQueue(app, sink), 0);
  ASSERT_EQ(m_Runtime->SinkQueueCount(app, sink, count), 0);
  EXPECT_EQ(count, 0u);
  // The source stream takes no buffers.
  EXPECT_NE(m_Runtime->EnqueueSampleBuffer(app, source->device()->streams()[0]->objectID(), SampleAt(1).get()), 0);
}

TEST_F(DeviceSourceTest, PulledFramesWithoutUsableTimesAreRefused) {
  CreateDevice("Cam", "U1", {Num(4)});
  auto source = DeviceSource("U1");
  const CMIOExtensionDeviceRef device = source->device();
  CMIOExtensionClientRef user = NewClient(), app = NewClient();
  ASSERT_EQ(m_Runtime->StartStream(user, device->streams()[0]->objectID()), 0);
  const CMIOObjectID sink = device->streams()[1]->objectID();
  // Invalid, negative, and a millisecond timescale that the queue keeps in ns.
  cf::CRef<CMSampleBufferRef> invalid = SampleAt(5, 0);
  ASSERT_EQ(m_Runtime->EnqueueSampleBuffer(app, sink, invalid.get()), 0);
  ASSERT_EQ(m_Runtime->EnqueueSampleBuffer(app, sink, SampleAt(-5).get()), 0);
  ASSERT_EQ(m_Runtime->EnqueueSampleBuffer(app, sink, SampleAt(INT64_MAX / 2, 1000).get()), 0);
  for (int i = 0; i < 3; ++i) source->pullFromSink(app);
  EXPECT_EQ(CMBufferQueueGetBufferCount(source->BufferQueue()), 1);
  EXPECT_EQ(m_Log.Count("get frame from sink error: The operation couldn’t be completed. (OSStatus error -12761.)"),
            2u);
  EXPECT_EQ(source->Drops(), 0u);
}

TEST_F(DeviceSourceTest, AFullQueueRefusesTheNextFrame) {
  CreateDevice("Cam", "U1", {Num(4)});
  auto source = DeviceSource("U1");
  for (int i = 0; i < 31; ++i) ASSERT_EQ(CMBufferQueueEnqueue(source->BufferQueue(), SampleAt(kNow + i).get()), 0);
  EXPECT_EQ(CMBufferQueueEnqueue(source->BufferQueue(), SampleAt(kNow - 1).get()), kCMBufferQueueError_QueueIsFull);
  EXPECT_EQ(PtsOf(static_cast<CMSampleBufferRef>(const_cast<void*>(CMBufferQueueGetHead(source->BufferQueue())))),
            kNow);
}

// Frames flow on the timers: pulled from the sink, sent to camera users at their
// times, in order, never twice; after the sink stops the queued ones still go. A
// pause (a busy machine, a debugger) may make queued ones stale: each frame is
// then sent or dropped, and dropped only once a pick came after its time.
TEST_F(DeviceSourceTest, FramesFlowFromTheSinkToCameraUsers) {
  CreateDevice("Cam", "U1", {Num(4)});
  auto source = DeviceSource("U1");
  const CMIOExtensionDeviceRef device = source->device();
  const CMIOObjectID user_stream = device->streams()[0]->objectID(), sink = device->streams()[1]->objectID();
  CMIOExtensionClientRef user = NewClient(), app = NewClient();
  ASSERT_EQ(m_Runtime->StartStream(user, user_stream), 0);
  ASSERT_EQ(m_Runtime->StartStream(app, sink), 0);
  // Far enough ahead that a slow machine (a sanitizer, other work beside it) still
  // pulls them before they are due: a frame past its time is rightly dropped.
  const int64_t start = static_cast<int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW)) + 30 * W;
  std::vector<UInt64> stamps;
  for (int i = 0; i < 6; ++i) {
    stamps.push_back(static_cast<UInt64>(start + i * W));
    ASSERT_EQ(m_Runtime->EnqueueSampleBuffer(app, sink, SampleAt(start + i * W).get()), 0);
  }
  // The stale one is dropped and announced, never sent.
  ASSERT_EQ(m_Runtime->EnqueueSampleBuffer(app, sink, SampleAt(static_cast<int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW)) - 3 * W).get()), 0);
  // Everything pulled, then the application stops feeding.
  ASSERT_TRUE(WaitFor([&]() {
    size_t left = 1;
    return m_Runtime->SinkQueueCount(app, sink, left) == 0 && left == 0;
  }, Sleep(5ms)));
  ASSERT_EQ(m_Runtime->StopStream(app, sink), 0);
  ASSERT_TRUE(WaitFor([&]() { return m_Recorder->Sent().size() + source->Drops() == stamps.size() + 1; }, Sleep(5ms)))
      << m_Recorder->Sent().size() << " sent, " << source->Drops() << " dropped";
  const auto end = static_cast<int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW));
  const std::vector<CRecorder::SSent> sent = m_Recorder->Sent();
  // A frame goes unsent only at a pick half a window or more after its time (the
  // next one then nearer): that pick came no later than the next frame sent.
  size_t taken = 0;
  for (UInt64 stamp : stamps) {
    if (taken < sent.size() && sent[taken].hostTime == stamp) {
      ++taken;
      continue;
    }
    const int64_t latestPick = taken < sent.size() ? sent[taken].at : end;
    EXPECT_GE(latestPick, static_cast<int64_t>(stamp) + W / 2) << "dropped before its time: " << stamp;
  }
  EXPECT_EQ(taken, sent.size()) << "a frame sent out of order, twice, or never queued";
  EXPECT_GE(source->Drops(), 1u);
}

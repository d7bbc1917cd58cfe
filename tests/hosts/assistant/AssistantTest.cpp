// The camera assistant between one producer and its consumers: cameras, frames
// only to the consumers that asked, stream requests and drops, the loss of
// either side, and the assistant killed and started again by its launcher.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "hosts/assistant/Assistant.h"
#include "tests/XpcWrapper/XpcTesting.h"
#include "tests/common/PlatformFolder.h"

namespace {

using xpctest::CRecordingObserver;

struct SPeer {
  CRecordingObserver observer;
  // Held by pointer so a test can reset it, which closes the peer's connection as if its process
  // had gone.
  std::unique_ptr<CXpcWrapper> wrapper = std::make_unique<CXpcWrapper>();
  bool present = false;
  // RegisterPeer fills present. Here it is false for the first producer, and true for a consumer
  // or a second producer once a producer exists.
  bool Register(CXpcWrapper::EWrapperType role) { return wrapper->RegisterPeer(&observer, role, &present); }
};

void SendFrame(SPeer& producer, int64_t timestamp) {
  cf::CRef<IOSurfaceRef> surface(xpctest::MakeSurface(64, 4, static_cast<uint8_t>(timestamp)));
  producer.wrapper->SendVideoFrame("abc", surface.get(), timestamp, 0);
}

// The frame call for the time stamp, as the recording observer writes it.
std::string Frame(int64_t timestamp) {
  // Frame(20) gives "VideoFrameReady abc 64x4 20 20 0", matching what SendFrame(producer, 20)
  // should deliver.
  return "VideoFrameReady abc 64x4 " + std::to_string(timestamp) + " " + std::to_string(timestamp) + " 0";
}

// Members start in declaration order. The empty platform folder exists before the assistant is
// built, and the peers are destroyed before it.
class AssistantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Assistant->Listening());
    // The producer registers first, so the consumer already sees it present.
    ASSERT_TRUE(m_Producer.Register(CXpcWrapper::Producer));
    EXPECT_FALSE(m_Producer.present);
    ASSERT_TRUE(m_Consumer.Register(CXpcWrapper::Consumer));
    EXPECT_TRUE(m_Consumer.present);
  }

  // Starts the consumer's stream of "abc" and returns the port the producer saw.
  std::string Start(SPeer& consumer) {
    // WaitFor searches from this index on, so an earlier start in the log cannot match.
    const size_t before = m_Producer.observer.Calls().size();
    consumer.wrapper->StartStream("abc", VideoResolutionType720p);
    // The 4 is how 720p is written, as the [2,4] list for 480p and 720p shows. The whole call is
    // returned, and the port is its last field.
    return m_Producer.observer.WaitFor("DeviceStreamStart abc 4 ", before);
  }

  const std::string m_Dir = test_common::EmptyPlatformFolder();
  std::unique_ptr<CCameraAssistant> m_Assistant = std::make_unique<CCameraAssistant>();
  SPeer m_Producer, m_Consumer;
};

TEST_F(AssistantTest, CamerasReachEveryConsumerOncePerUuid) {
  ASSERT_TRUE(m_Producer.wrapper->CreateDevice("abc", "Desk", VideoResolutionType480p,
                                               {VideoResolutionType480p, VideoResolutionType720p}, 0, 0));
  // 2 is the default 480p, and [2,4] the two supported resolutions.
  EXPECT_EQ(m_Consumer.observer.WaitFor("DeviceAdded"), "DeviceAdded abc Desk 2 [2,4] 0 0 0");
  // The application sends it again: still one camera in the list.
  m_Producer.wrapper->CreateDevice("abc", "Desk", VideoResolutionType480p,
                                   {VideoResolutionType480p, VideoResolutionType720p}, 0, 0);
  // A second announcement is expected. It is the list check below that shows the uuid is still
  // held only once.
  EXPECT_FALSE(m_Consumer.observer.WaitFor("DeviceAdded", 1).empty());

  // A consumer registering after the camera exists learns of it through ListDevices, not through a
  // notification.
  SPeer later;
  ASSERT_TRUE(later.Register(CXpcWrapper::Consumer));
  EXPECT_TRUE(later.present);
  std::vector<SCameraPreferences::CameraDescription> list;
  later.wrapper->ListDevices(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].uuid, "abc");
  EXPECT_EQ(list[0].name, "Desk");

  m_Producer.wrapper->RemoveDevice("abc");
  EXPECT_EQ(m_Consumer.observer.WaitFor("DeviceRemoved"), "DeviceRemoved abc");
  EXPECT_EQ(later.observer.WaitFor("DeviceRemoved"), "DeviceRemoved abc");
  list.clear();
  later.wrapper->ListDevices(list);
  EXPECT_TRUE(list.empty());
}

TEST_F(AssistantTest, SecondProducerIsRefused) {
  SPeer second;
  EXPECT_FALSE(second.Register(CXpcWrapper::Producer));
  EXPECT_TRUE(second.present);
  EXPECT_EQ(second.wrapper->GetError(), "Another instance is already running");
}

TEST_F(AssistantTest, FramesGoOnlyToConsumersThatAskedInOrder) {
  m_Producer.wrapper->CreateDevice("abc", "Desk", VideoResolutionType480p, {VideoResolutionType480p}, 0, 0);
  SPeer idle;
  ASSERT_TRUE(idle.Register(CXpcWrapper::Consumer));
  EXPECT_FALSE(Start(m_Consumer).empty());
  // The test waits for the last frame, then checks all 20 in order, so none may be lost, repeated
  // or reordered.
  for (int64_t t = 1; t <= 20; ++t) SendFrame(m_Producer, t);
  ASSERT_EQ(m_Consumer.observer.WaitFor("VideoFrameReady abc 64x4 20"), Frame(20));

  std::vector<std::string> frames;
  for (const std::string& call : m_Consumer.observer.Calls())
    if (call.rfind("VideoFrameReady", 0) == 0) frames.push_back(call);
  ASSERT_EQ(frames.size(), 20u);
  for (int64_t t = 1; t <= 20; ++t) EXPECT_EQ(frames[t - 1], Frame(t));

  // The idle consumer starts now: its first frame is the next one.
  EXPECT_FALSE(Start(idle).empty());
  SendFrame(m_Producer, 21);
  // Frame 21 being idle's first shows that nothing was queued for it before it asked.
  EXPECT_EQ(idle.observer.WaitFor("VideoFrameReady"), Frame(21));
}

TEST_F(AssistantTest, RequestsAndDropsReachTheProducer) {
  m_Producer.wrapper->CreateDevice("abc", "Desk", VideoResolutionType480p, {VideoResolutionType480p}, 0, 0);
  const std::string started = Start(m_Consumer);
  ASSERT_FALSE(started.empty());
  // Keeps only the port after the prefix, so the stop can be matched against the same port.
  const std::string port = started.substr(std::string("DeviceStreamStart abc 4 ").size());

  // Drop counts travel from consumer to producer, and the reset goes back the other way.
  m_Consumer.wrapper->NotifyDropsChanged("abc", 12);
  EXPECT_EQ(m_Producer.observer.WaitFor("DeviceDrops"), "DeviceDrops abc 12");
  m_Producer.wrapper->NotifyResetDrops("abc");
  EXPECT_EQ(m_Consumer.observer.WaitFor("DeviceResetDrops"), "DeviceResetDrops abc");

  m_Consumer.wrapper->StopStream("abc");
  EXPECT_EQ(m_Producer.observer.WaitFor("DeviceStreamStop"), "DeviceStreamStop abc " + port);
}

TEST_F(AssistantTest, LostConsumerEndsItsRequests) {
  m_Producer.wrapper->CreateDevice("abc", "Desk", VideoResolutionType480p, {VideoResolutionType480p}, 0, 0);
  SPeer other;
  ASSERT_TRUE(other.Register(CXpcWrapper::Consumer));
  const std::string first = Start(m_Consumer);
  const std::string prefix = "DeviceStreamStart abc 4 ";
  ASSERT_FALSE(first.empty());
  const size_t before = m_Producer.observer.Calls().size();
  other.wrapper->StartStream("abc", VideoResolutionType1080p);
  // 5 is 1080p, so this is the second consumer's own request, found after the first.
  const std::string second = m_Producer.observer.WaitFor("DeviceStreamStart abc 5 ", before);
  ASSERT_FALSE(second.empty());

  // One consumer unregisters, the other's process goes (connection closed).
  m_Consumer.wrapper->UnregisterPeer();
  EXPECT_EQ(m_Producer.observer.WaitFor("DeviceStreamStop"), "DeviceStreamStop abc " + first.substr(prefix.size()));
  // Destroying the wrapper drops the connection without unregistering.
  other.wrapper.reset();
  const std::string secondStop =
      "DeviceStreamStop abc " + second.substr(std::string("DeviceStreamStart abc 5 ").size());
  EXPECT_EQ(m_Producer.observer.WaitFor(secondStop), secondStop);
}

TEST_F(AssistantTest, LostProducerTakesEveryCamera) {
  m_Producer.wrapper->CreateDevice("abc", "Desk", VideoResolutionType480p, {VideoResolutionType480p}, 0, 0);
  m_Producer.wrapper->CreateDevice("def", "Hall", VideoResolutionType480p, {VideoResolutionType480p}, 0, 0);
  // Waiting for "def" ensures both cameras were announced before the producer goes.
  ASSERT_FALSE(m_Consumer.observer.WaitFor("DeviceAdded def").empty());
  m_Producer.wrapper.reset();
  // The first removal seen carries an empty uuid after the space, not "abc" or "def".
  EXPECT_EQ(m_Consumer.observer.WaitFor("DeviceRemoved"), "DeviceRemoved ");
  std::vector<SCameraPreferences::CameraDescription> list;
  m_Consumer.wrapper->ListDevices(list);
  EXPECT_TRUE(list.empty());
  // A new application may register as the producer.
  SPeer next;
  EXPECT_TRUE(next.Register(CXpcWrapper::Producer));
}

// ---- Processes: the launcher keeps the service socket while the assistant restarts.

// A child program with its standard output on a pipe; ends with the test.
class CChild {
 public:
  // pipe2 with O_CLOEXEC keeps both pipe ends out of the executed program. dup2 does not copy that
  // flag, so only the duplicated standard output survives execv. If the pipe cannot be made,
  // nothing runs: Line returns empty and the destructor does nothing.
  explicit CChild(std::vector<std::string> argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    m_Pid = fork();
    if (m_Pid == 0) {
      // The child gets SIGKILL if the test process dies, so no launcher or assistant outlives a
      // crashed run.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], STDOUT_FILENO);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      // execv takes args[0] as the program path, so argv must start with a full path.
      execv(args[0], args.data());
      // If execv fails, the child exits with 127, and the parent reads end of output.
      _exit(127);
    }
    // The parent closes its write end, so fgets sees end of file once the child and its
    // descendants have closed theirs.
    close(out[1]);
    m_Out = fdopen(out[0], "r");
  }
  ~CChild() {
    if (m_Pid > 0) {
      kill(m_Pid, SIGTERM);
      waitpid(m_Pid, nullptr, 0);
    }
    if (m_Out) fclose(m_Out);
  }
  // The next line of its output (blocking), without the line end; empty at its end.
  std::string Line() {
    char line[256];
    // A line longer than 255 characters comes back in pieces.
    if (!m_Out || !fgets(line, sizeof line, m_Out)) return {};
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  void Kill() {
    kill(m_Pid, SIGKILL);
    waitpid(m_Pid, nullptr, 0);
    // m_Pid becomes -1 so the destructor neither signals nor waits for a reaped, possibly reused
    // pid.
    m_Pid = -1;
  }

 private:
  pid_t m_Pid = -1;
  FILE* m_Out = nullptr;
};

pid_t AssistantPid(CChild& launcher) {
  const std::string line = launcher.Line();
  // The launcher prints "assistant <pid>" per start. For "assistant 4242", substr(10) drops the
  // 10-character prefix and gives 4242. Any other line gives -1.
  return line.rfind("assistant ", 0) == 0 ? std::stoi(line.substr(10)) : -1;
}

class AssistantProcessTest : public ::testing::Test {
 protected:
  const std::string m_Dir = test_common::EmptyPlatformFolder();
  // Declared after m_Dir, so the folder exists before the launcher starts the assistant it is
  // given.
  CChild m_Launcher{{ZUNO_ASSISTANT_LAUNCHER, ZUNO_CAMERA_ASSISTANT}};
};

TEST_F(AssistantProcessTest, KilledAssistantComesBackAndPeersRegisterAgain) {
  const pid_t first = AssistantPid(m_Launcher);
  ASSERT_GT(first, 0);
  SPeer producer, consumer;
  ASSERT_TRUE(producer.Register(CXpcWrapper::Producer));
  ASSERT_TRUE(consumer.Register(CXpcWrapper::Consumer));
  producer.wrapper->CreateDevice("abc", "Desk", VideoResolutionType480p,
                                 {VideoResolutionType480p, VideoResolutionType720p}, 0, 0);
  ASSERT_FALSE(consumer.observer.WaitFor("DeviceAdded abc").empty());
  consumer.wrapper->StartStream("abc", VideoResolutionType720p);
  const std::string oldStart = producer.observer.WaitFor("DeviceStreamStart abc 4 ");
  ASSERT_FALSE(oldStart.empty());
  SendFrame(producer, 1);
  ASSERT_EQ(consumer.observer.WaitFor("VideoFrameReady"), Frame(1));

  // Counts taken before the kill let each later wait match only calls made after the restart.
  const size_t producerBefore = producer.observer.Calls().size();
  const size_t consumerBefore = consumer.observer.Calls().size();
  kill(first, SIGKILL);
  // The launcher's next line reports the restarted assistant.
  const pid_t second = AssistantPid(m_Launcher);
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);

  // The old request ends, the camera is announced again, the consumer asks again.
  const std::string oldPort = oldStart.substr(std::string("DeviceStreamStart abc 4 ").size());
  EXPECT_EQ(producer.observer.WaitFor("DeviceStreamStop", producerBefore), "DeviceStreamStop abc " + oldPort);
  EXPECT_EQ(consumer.observer.WaitFor("DeviceAdded", consumerBefore), "DeviceAdded abc Desk 2 [2,4] 0 0 0");
  const std::string newStart = producer.observer.WaitFor("DeviceStreamStart abc 4 ", producerBefore);
  ASSERT_FALSE(newStart.empty());
  // The restarted assistant gives the new request a different port.
  EXPECT_NE(newStart, oldStart);

  // The stream resumes.
  SendFrame(producer, 2);
  EXPECT_EQ(consumer.observer.WaitFor("VideoFrameReady", consumerBefore), Frame(2));
  // The producer is registered again as the producer, once.
  SPeer intruder;
  EXPECT_FALSE(intruder.Register(CXpcWrapper::Producer));
  EXPECT_EQ(intruder.wrapper->GetError(), "Another instance is already running");
}

TEST_F(AssistantProcessTest, KilledApplicationTakesItsCameras) {
  ASSERT_GT(AssistantPid(m_Launcher), 0);
  SPeer consumer;
  ASSERT_TRUE(consumer.Register(CXpcWrapper::Consumer));
  CChild application({ZUNO_TEST_PRODUCER, "abc", "Desk"});
  ASSERT_EQ(application.Line(), "ready");
  ASSERT_FALSE(consumer.observer.WaitFor("DeviceAdded abc").empty());
  application.Kill();
  EXPECT_EQ(consumer.observer.WaitFor("DeviceRemoved"), "DeviceRemoved ");
}

}  // namespace

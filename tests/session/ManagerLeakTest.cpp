// A source added and removed again and again, some times while a camera user
// streams its camera: the application (here the test process, with the manager,
// its facade and the simulated camera) and the hosts it meets (the camera
// extension program and the audio host) end up holding no more threads,
// descriptors or shared memory than after the first cycles.
#include <sys/stat.h>

#include <QThread>
#include <atomic>
#include <set>

#include "platform/cmio/ExtensionLink.h"
#include "tests/common/ProcessUse.h"
#include "tests/session/ExtensionFixture.h"
#include "tests/session/SessionCamera.h"

using test_common::ProcessUse;
using test_common::SProcessUse;

namespace manager_test {
namespace {

constexpr int kCycles = 100;
constexpr int kUserEvery = 10;  // cycles with a camera user streaming as the source goes

// The camera's control server answers on a thread of its own, as a real camera
// does while the application's main thread waits in RemoveDevice for a streaming
// source's stop. Handed back to the main thread when this ends.
class CServerThread {
 public:
  explicit CServerThread(QObject& server) : m_Server(server) {
    server.moveToThread(&m_Thread);
    m_Thread.start();
  }
  ~CServerThread() {
    QThread* main = QThread::currentThread();
    QMetaObject::invokeMethod(
        &m_Server,
        [this, main] {
          m_Server.moveToThread(main);
          // Orders what the server did on its thread before what the main thread
          // does next, as the thread sanitizer sees (Qt's own waits it does not).
          m_Back.store(true, std::memory_order_release);
          m_Thread.quit();
        },
        Qt::QueuedConnection);
    m_Thread.wait();
    EXPECT_TRUE(m_Back.load(std::memory_order_acquire));
  }

 private:
  QObject& m_Server;
  QThread m_Thread;
  std::atomic<bool> m_Back{false};
};

class ManagerLeakTest : public CExtensionFixture {
 protected:
  void StartHosts() override {
    StartChild(m_AudioHost, ZUNO_AUDIOHOST_PATH, {QStringLiteral(ZUNO_AUDIO_DRIVER)});
    QByteArray output;
    ASSERT_TRUE(WaitFor([&] { return (output += m_AudioHost.readAll()).contains("serving"); }, Events()));
    CExtensionFixture::StartHosts();
  }
  void TearDown() override {
    CExtensionFixture::TearDown();
    m_AudioHost.kill();
    m_AudioHost.waitForFinished();
  }

  // The source comes and goes; with a user, it goes while the user streams, and
  // the user ends as its camera goes.
  void Cycle(quint16 port, int count, bool user) {
    Add(QStringLiteral("dev-1"), port);
    ASSERT_TRUE(Found(QStringLiteral("dev-1"), count));
    if (user) {
      StartCameraUser(0);
      // Reported to the manager, which starts the source's stream and feeds the placeholder.
      ASSERT_TRUE(WaitFor([&] { return m_Manager->HasStartedClients(); }, Events(), kSlow));
      Drain(300ms);
    }
    m_Manager->RemoveDevice(QStringLiteral("dev-1"));
    if (user) { ASSERT_TRUE(WaitFor([&] { return m_User.state() == QProcess::NotRunning; }, Events(), kSlow)); }
  }

  // The surface cache between application and extension keeps a stream's
  // surfaces until a next picture comes (as many as the stream had at once, more
  // on a busy machine): that memory counts as the cache's, a surface kept besides
  // it as a leak. The extension keeps every surface the cache has; the
  // application those that nothing else holds.
  static std::set<ino_t> Cached(bool alone) {
    std::set<ino_t> files;
    for (const std::shared_ptr<cmio::CLink>& link : cmio::CClient::Get().Links())
      for (int descriptor : link->SinkCachedDescriptors(alone)) {
        struct stat file {};
        if (fstat(descriptor, &file) == 0) files.insert(file.st_ino);
      }
    return files;
  }
  std::vector<SProcessUse> Use() const {
    return {ProcessUse(getpid(), Cached(true)), ProcessUse(pid_t(m_Extension.processId()), Cached(false)),
            ProcessUse(pid_t(m_AudioHost.processId()))};
  }

  QProcess m_AudioHost;
};

TEST_F(ManagerLeakTest, AddRemoveCyclesLeaveNoThreadsDescriptorsOrSharedMemory) {
  CSimulatedCamera camera(peer::zvtp::kCodecH264);
  ASSERT_TRUE(camera.Listening());
  const quint16 port = camera.control->Port();
  CServerThread serving(*camera.control);
  m_Manager->SetStreamStopDelay(50);
  // The first cycles start what lives on (client connections, pools, caches).
  int count = 0;
  for (; count < 2; ++count) {
    Cycle(port, count + 1, true);
    if (HasFatalFailure()) return;
  }
  Drain(500ms);
  const std::vector<SProcessUse> before = Use();
  for (int cycle = 0; cycle < kCycles; ++cycle, ++count) {
    SCOPED_TRACE(cycle);
    Cycle(port, count + 1, cycle % kUserEvery == 0);
    if (HasFatalFailure()) return;
  }
  // What a cycle holds for a moment goes again; a leak stays.
  std::vector<SProcessUse> after;
  const bool settled = WaitFor(
      [&] {
        after = Use();
        for (size_t i = 0; i < after.size(); ++i)
          if (!after[i].NoMoreThan(before[i])) return false;
        return true;
      }, Events(), kSlow);
  const char* names[] = {"application", "camera extension", "audio host"};
  for (size_t i = 0; i < after.size(); ++i)
    EXPECT_TRUE(settled && after[i].NoMoreThan(before[i]))
        << names[i] << ": " << after[i].Text() << " after, " << before[i].Text() << " before";
}

}  // namespace
}  // namespace manager_test

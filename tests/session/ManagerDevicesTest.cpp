// The manager's device map: unknown ids, the statistics pass while sources
// exist, the active device, and sources removed while every thread works on them.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/session/ManagerFixture.h"

namespace manager_test {
namespace {

constexpr quint16 kNobodyListens = 1;

using ManagerDevicesTest = CManagerFixture;

TEST_F(ManagerDevicesTest, UnknownIdsAreLoggedOrIgnored) {
  MakeManager();
  Add(QStringLiteral("dev-1"), kNobodyListens);
  // The session logs on its own threads meanwhile: only lines naming the id count.
  struct SCase {
    const char* name;
    std::function<void(QStreamSessionsManager&)> call;
    const char* id;
    const char* line;  // null: nothing logged
  };
  const SCase cases[] = {
      {"start", [](QStreamSessionsManager& m) { m.DeviceStreamStart("nope", 4, kCamera); }, "nope",
       "DeviceStreamStart: invalid zuno id nope"},
      {"stop", [](QStreamSessionsManager& m) { m.DeviceStreamStop("nope", kCamera); }, "nope",
       "DeviceStreamStop: No such camera nope !!!!"},
      {"authorize", [](QStreamSessionsManager& m) { m.AuthorizeDevice(QStringLiteral("nope"), QStringLiteral("pw")); },
       "nope", "AuthorizeDevice: Error, no device nope"},
      {"expiry", [](QStreamSessionsManager& m) { m.ShutdownTimerStop(QStringLiteral("nope")); }, "nope",
       "ShutdownTimerStop: invalid zuno id nope"},
      {"remove", [](QStreamSessionsManager& m) { m.RemoveDevice(QStringLiteral("nope")); }, "nope", nullptr},
      {"reset", [](QStreamSessionsManager& m) { m.ResetFramesReceived(QStringLiteral("nope")); }, "nope", nullptr},
      {"stop of a client not started", [](QStreamSessionsManager& m) { m.DeviceStreamStop("dev-1", kMicrophone); },
       "DeviceStreamStop", nullptr},
  };
  for (const SCase& c : cases) {
    const int before = static_cast<int>(m_Log.Lines().size());
    c.call(*m_Manager);
    QStringList lines;
    for (const auto& line : m_Log.Lines()) lines << QString::fromStdString(line.text);
    const QStringList added = lines.mid(before).filter(QString::fromUtf8(c.id));
    if (c.line) {
      ASSERT_EQ(added.size(), 1) << c.name;
      EXPECT_TRUE(added[0].endsWith(QString::fromUtf8(c.line))) << added[0].toStdString();
    } else {
      EXPECT_TRUE(added.isEmpty()) << c.name << ": " << added.join('\n').toStdString();
    }
  }
  EXPECT_EQ(m_Manager->GetActiveDeviceId(), QStringLiteral("dev-1"));
  EXPECT_FALSE(m_Manager->HasStartedClients());
}

// The first source starts the 4 s statistics with one pass at once; the removal
// of the last one stops them, so the next source starts them again.
TEST_F(ManagerDevicesTest, StatisticsRunWhileSourcesExist) {
  MakeManager();
  Add(QStringLiteral("b"), kNobodyListens);
  EXPECT_EQ(m_UserStats, QStringList{QStringLiteral("b")});
  Add(QStringLiteral("a"), kNobodyListens);
  EXPECT_EQ(m_UserStats.size(), 1);
  m_Manager->RemoveDevice(QStringLiteral("a"));
  m_Manager->RemoveDevice(QStringLiteral("b"));
  Add(QStringLiteral("c"), kNobodyListens);
  EXPECT_EQ(m_UserStats, (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
}

TEST_F(ManagerDevicesTest, ActiveDeviceIsTheFirstByKey) {
  MakeManager();
  EXPECT_TRUE(m_Manager->GetActiveDeviceId().isNull());
  Add(QStringLiteral("b"), kNobodyListens);
  Add(QStringLiteral("a"), kNobodyListens);
  Add(QStringLiteral("a"), kNobodyListens);  // already there: kept as it is
  EXPECT_EQ(m_Manager->GetActiveDeviceId(), QStringLiteral("a"));
  m_Manager->DeviceStreamStart("b", 0, kMicrophone);
  EXPECT_TRUE(m_Manager->HasStartedClients());
  m_Manager->RemoveDevice(QStringLiteral("a"));
  EXPECT_EQ(m_Manager->GetActiveDeviceId(), QStringLiteral("b"));
  m_Manager->RemoveDevice(QStringLiteral("b"));
  EXPECT_TRUE(m_Manager->GetActiveDeviceId().isNull());
  EXPECT_FALSE(m_Manager->HasStartedClients());
}

// Decoder pushes, users coming and going and the animation run on their threads
// while the main thread removes and adds the sources they name.
TEST_F(ManagerDevicesTest, RemoveDeviceUnderLoad) {
  MakeManager();
  m_Manager->SetStreamStopDelay(5);
  const std::string ids[] = {"dev-1", "dev-2"};
  for (const std::string& id : ids) Add(QString::fromStdString(id), kNobodyListens);
  CVPixelBufferRef pixels = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(nullptr, 64, 48, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, nullptr, &pixels),
            kCVReturnSuccess);
  const cf::CRef<CVPixelBufferRef> picture(pixels);
  std::atomic<bool> run{true};
  std::thread decoder([&] {
    const float samples[4] = {};
    for (int64_t n = 0; run; ++n) {
      int drops = 0;
      m_Manager->OnVideoFrame(ids[n % 2], picture.get(), n, n, &drops);
      m_Manager->OnAudioFrame(ids[n % 2], n, n, 2, samples, sizeof samples);
    }
  });
  std::thread listener([&] {
    for (int n = 0; run; ++n) {
      const std::string& id = ids[n % 2];
      m_Manager->DeviceStreamStart(id, 4, kCamera);
      m_Manager->DeviceStreamStart(id, 0, kMicrophone);
      if (n % 3 == 0) m_Manager->ResetFramesReceived(QString::fromStdString(id));
      m_Manager->DeviceStreamStop(id, kMicrophone);
      m_Manager->DeviceStreamStop(id, kCamera);
      // Listeners report users at human pace; each report posts requests to the main thread.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  for (int cycle = 0; cycle < 20; ++cycle) {
    const std::string& id = ids[cycle % 2];
    m_Manager->RemoveDevice(QString::fromStdString(id));
    Drain(10ms);
    Add(QString::fromStdString(id), kNobodyListens);
    Drain(10ms);
  }
  run = false;
  decoder.join();
  listener.join();
  m_Manager.reset();
}

}  // namespace
}  // namespace manager_test

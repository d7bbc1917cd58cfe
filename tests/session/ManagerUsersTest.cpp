// Camera and microphone users drive the source's media session: what the
// simulated camera is asked for (start at which size, stop) for each sequence of
// users, with a short stop delay.
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/session/ManagerFixture.h"
#include "tests/session/SessionCamera.h"

namespace manager_test {
namespace {

// The stop delay where its timer is under test.
constexpr int kDelayMs = 1000;
constexpr std::chrono::milliseconds kPastDelay(2 * kDelayMs);
// Where users come and go, the delay runs out only when the test says so: no
// pause of the machine between two steps makes it run out by itself.
constexpr int kNeverMs = 3600 * 1000;

// One step: users reported together, or (no users) the stop delay running out;
// then the requests the camera has received since the previous step.
struct SStep {
  std::vector<SUser> users;
  QStringList requests;
};

struct SCase {
  const char* name;
  bool forcedFullHD;
  std::vector<SStep> steps;
};

const std::vector<SCase>& Cases() {
  static const std::vector<SCase> cases = {
      {"first camera user starts at its size", false, {{{{kCamera, 4}}, {"start:720"}}}},
      {"lone microphone user at a new source's 480p", false, {{{{kMicrophone, 0}}, {"start:480"}}}},
      {"lone microphone user at 480p with forced 1080p", true, {{{{kMicrophone, 0}}, {"start:480"}}}},
      {"microphone user after a 1080p camera user left",
       false,
       {{{{kCamera, 5}}, {"start:1080"}},
        {{{kCamera, kStop}}, {}},
        {{}, {"stop"}},
        {{{kMicrophone, 0}}, {"start:1080"}}}},
      {"microphone user staying after the camera user left keeps the stream",
       false,
       {{{{kCamera, 5}, {kMicrophone, 0}}, {"start:1080"}}, {{{kCamera, kStop}}, {}}, {{}, {}}}},
      {"camera users at 720p, then 1080p, the 1080p one leaving",
       false,
       {{{{kCamera, 4}}, {"start:720"}},
        {{{kCamera, kStop}, {kCamera, 5}}, {"stop", "start:1080"}},
        {{{kCamera, kStop}, {kCamera, 4}}, {"stop", "start:720"}},
        {{}, {}}}},
      {"last user leaving stops the stream after the delay",
       false,
       {{{{kCamera, 4}, {kMicrophone, 0}}, {"start:720"}},
        {{{kMicrophone, kStop}}, {}},
        {{{kCamera, kStop}}, {}},
        {{}, {"stop"}}}},
      {"user back within the delay keeps the stream",
       false,
       {{{{kCamera, 4}}, {"start:720"}}, {{{kCamera, kStop}}, {}}, {{{kCamera, 4}}, {}}, {{}, {}}}},
      {"repeated start keeps the first size", false, {{{{kCamera, 5}, {kCamera, 2}}, {"start:1080"}}, {{}, {}}}},
      {"sizes between and above the offered ones map down",
       false,
       {{{{kCamera, 3}}, {"start:480"}}, {{{kCamera, kStop}, {kCamera, 6}}, {"stop", "start:1080"}}}},
      {"size below every offered one asks nothing", false, {{{{kCamera, 1}}, {"start:480"}}, {{}, {}}}},
      {"forced 1080p: a 720p user asks nothing", true, {{{{kCamera, 4}}, {"start:480"}}}},
      {"out-of-range sizes are ignored",
       false,
       {{{{kCamera, 9}}, {"start:480"}}, {{{kCamera, kStop}, {kCamera, -1}}, {}}, {{}, {}}}},
  };
  return cases;
}

class ManagerUsersTest : public CManagerFixture {
 protected:
  void SetUp() override {
    CManagerFixture::SetUp();
    NewCamera();
  }
  void TearDown() override {
    CManagerFixture::TearDown();
    m_Camera.reset();
  }

  void NewCamera() {
    m_Camera = std::make_unique<CSimulatedCamera>(peer::zvtp::kCodecH264);
    ASSERT_TRUE(m_Camera->Listening());
  }

  void Start(bool forcedFullHD, int delayMs = kDelayMs) {
    MakeManager();
    m_Manager->SetStreamStopDelay(delayMs);
    m_Manager->SetForcedFullHD(forcedFullHD);
    Add(QStringLiteral("dev-1"), m_Camera->control->Port());
    ASSERT_TRUE(WaitFor([&] { return m_Connected == 1; }, Events()));
  }

  // Media-session requests as received: "start:<height>" or "stop".
  QStringList Requests() const { return Requests(*m_Camera); }
  static QStringList Requests(const CSimulatedCamera& camera) {
    QStringList out;
    for (const QByteArray& payload : camera.control->Received()) {
      const QJsonObject message = QJsonDocument::fromJson(payload).object();
      const QString command = message.value(QStringLiteral("command")).toString();
      if (command == QLatin1String("start_web_session"))
        out << QStringLiteral("start:%1").arg(message.value(QStringLiteral("video_height")).toInt());
      else if (command == QLatin1String("stop_web_session"))
        out << QStringLiteral("stop");
    }
    return out;
  }

  std::unique_ptr<CSimulatedCamera> m_Camera;
};

TEST_F(ManagerUsersTest, UserSequencesToCameraRequests) {
  for (const SCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    if (!m_Camera) NewCamera();
    m_Connected = m_VideoStarted = m_VideoStopped = 0;
    Start(c.forcedFullHD, kNeverMs);
    QStringList expected;
    for (const SStep& step : c.steps) {
      if (step.users.empty())
        m_Manager->ShutdownTimerStop(QStringLiteral("dev-1"));  // as the delay's timer does when it runs out
      else
        Report("dev-1", step.users);
      expected << step.requests;
      const int starts = expected.filter(QStringLiteral("start")).size();
      // The media session is up before the next step: a size change then restarts it.
      EXPECT_TRUE(WaitFor([&] { return Requests() == expected && m_VideoStarted == starts; }, Events(), 5s))
          << Requests().join(' ').toStdString() << " instead of " << expected.join(' ').toStdString();
      Drain(100ms);
      EXPECT_EQ(Requests(), expected);
    }
    m_Manager.reset();
    m_Camera.reset();
  }
}

TEST_F(ManagerUsersTest, StreamStopsNeverBeforeTheDelay) {
  Start(false);
  Report("dev-1", {{kCamera, 4}});
  ASSERT_TRUE(WaitFor([&] { return m_VideoStarted == 1; }, Events()));
  QElapsedTimer clock;
  clock.start();
  Report("dev-1", {{kCamera, kStop}});
  ASSERT_TRUE(WaitFor([&] { return Requests().contains(QStringLiteral("stop")); }, Events()));
  EXPECT_GE(clock.elapsed(), kDelayMs);
  EXPECT_EQ(m_Log.Count("ShutdownTimerStop: dev-1 Stop Stream Timer Event"), 1);
}

// A start reported while the expiry is on its way (its request to stop the timer
// still queued behind it) keeps the stream.
TEST_F(ManagerUsersTest, StartCrossingTheExpiryKeepsTheStream) {
  Start(false, kNeverMs);
  Report("dev-1", {{kCamera, 4}});
  ASSERT_TRUE(WaitFor([&] { return m_VideoStarted == 1; }, Events()));
  Report("dev-1", {{kCamera, kStop}});
  Drain(50ms);  // the timer runs
  Report("dev-1", {{kCamera, 4}});
  m_Manager->ShutdownTimerStop(QStringLiteral("dev-1"));  // the expiry, as the timer would call it
  Drain(1s);  // a stop asked for would reach the camera meanwhile
  EXPECT_EQ(Requests(), QStringList{QStringLiteral("start:720")});
  EXPECT_EQ(m_Log.Count("Stop Stream Timer Event"), 0);
}

TEST_F(ManagerUsersTest, RequestsAreLoggedByName) {
  Start(false);
  Report("dev-1", {{kCamera, 9}, {kCamera, 5}, {kMicrophone, 0}, {kMicrophone, kStop}});
  Report("dev-1", {{kCamera, kStop}, {kCamera, 4}});
  EXPECT_EQ(m_Log.Count("DeviceStreamStart: dev-1 request unknown "), 1);
  EXPECT_EQ(m_Log.Count("DeviceStreamStart: Error this client has been already started "), 1);
  EXPECT_EQ(m_Log.Count("DeviceStreamStart: dev-1 request None "), 1);
  EXPECT_EQ(m_Log.Count("DeviceStreamStop: dev-1 client_count=1"), 1);
  EXPECT_EQ(m_Log.Count("DeviceStreamStop: dev-1 client_count=0"), 1);
  EXPECT_EQ(m_Log.Count("ChangeResolution_locked: dev-1 set 720p"), 1);
  EXPECT_TRUE(m_Manager->HasStartedClients());
}

TEST_F(ManagerUsersTest, TwoSourcesStreamEachForItsOwnUsers) {
  CSimulatedCamera other(peer::zvtp::kCodecH264);
  ASSERT_TRUE(other.Listening());
  Start(false);
  Add(QStringLiteral("dev-2"), other.control->Port());
  ASSERT_TRUE(WaitFor([&] { return m_Connected == 2; }, Events()));
  Report("dev-1", {{kCamera, 5}});
  Report("dev-2", {{kMicrophone, 0}});
  ASSERT_TRUE(WaitFor([&] { return m_VideoStarted == 2; }, Events()));
  Report("dev-1", {{kCamera, kStop}});
  Report("dev-2", {{kCamera, 4}});
  ASSERT_TRUE(WaitFor([&] { return Requests().size() == 2 && Requests(other).size() == 3; }, Events()));
  Drain(kPastDelay);
  EXPECT_EQ(Requests(), (QStringList{QStringLiteral("start:1080"), QStringLiteral("stop")}));
  EXPECT_EQ(Requests(other),
            (QStringList{QStringLiteral("start:480"), QStringLiteral("stop"), QStringLiteral("start:720")}));
}

}  // namespace
}  // namespace manager_test

// The control client on its own "Cameraman thread" against the simulated camera's TLS
// control server on the main thread, over loopback.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include <rapidjson/document.h>

#include "cameraman/CameramanClients.h"
#include "tests/common/LogCapture.h"
#include "tests/common/OwnProgram.h"
#include "tests/common/TestApp.h"
#include "tests/peer/cman_server.h"

using namespace std::chrono_literals;
using test_common::CLogCapture;
using test_common::Drain;
using test_common::Events;
using test_common::TestApp;
using test_common::WaitFor;

using namespace cameraman;
using peer::CCmanServer;
using peer::ECmanKind;
using peer::SCmanAnswerPatch;
using peer::SCmanPeerConfig;

namespace {

// Short delays so that reconnection runs quickly; the wire values stay. Pings only
// where a test is about them, so that a loaded machine loses no connection.
SClientTimings FastTimings() {
  // A ping interval of 600000 ms keeps timed pings outside any test's span, although the set-up
  // still sends its one ping. The Drain calls below must outlast reconnect_ms (100) and
  // reauthorize_ms (400) to show that no retry happened.
  SClientTimings t;
  t.ping_interval_ms = 600000;
  t.reconnect_ms = 100;
  t.reauthorize_ms = 400;
  t.stop_wait_ms = 1000;
  return t;
}

// Stands in for the stream session: owns the client and its "Cameraman thread", talks to
// it through queued calls and records what it reports.
class CSession {
 public:
  // The client is made without a parent because Qt cannot move an object that has a parent to
  // another thread. Timings and signal recording are set before the move and the start, so nothing
  // the client emits goes unrecorded.
  CSession(ECmanKind kind, quint16 port, const SClientTimings& timings = FastTimings()) {
    TestApp();
    const QHostAddress host(QHostAddress::LocalHost);
    switch (kind) {
      case ECmanKind::Zuno:
        client = new CZunoCameramanClient(host, port, "cam", "id-1", "WebCam App", "1.0", nullptr);
        break;
      case ECmanKind::Polyloom:
        client = new CPolyloomCameramanClient(host, port, "cam", "id-1", "WebCam App", "1.0", nullptr);
        break;
      case ECmanKind::Ostrel:
        client = new COstrelCameramanClient(host, port, "cam", "id-1", "WebCam App", "1.0", nullptr);
        break;
    }
    client->SetTimings(timings);
    Record();
    thread.setObjectName(QStringLiteral("Cameraman thread"));
    client->moveToThread(&thread);
    // On_Process starts the client's work once the thread runs. On_Finished is connected directly,
    // so it runs on the Cameraman thread itself as that thread ends.
    QObject::connect(&thread, &QThread::started, client, &CCameramanClient::On_Process);
    QObject::connect(&thread, &QThread::finished, client, &CCameramanClient::On_Finished, Qt::DirectConnection);
    // Runs after On_Finished; the atomic hands its effects to the main thread in a way
    // the thread sanitizer sees (QThread::wait does not show it).
    QObject::connect(
        &thread, &QThread::finished, &context, [this] { shut_down.store(true, std::memory_order_release); },
        Qt::DirectConnection);
    thread.start();
  }
  // End() comes first because destroying a QThread that is still running aborts the program. The
  // client is deleted only after its thread has stopped.
  ~CSession() {
    End();
    delete client;
    // A failing test shows what the client said and logged.
    if (::testing::Test::HasFailure()) {
      for (const QString& e : events) fprintf(stderr, "event: %s\n", qPrintable(e));
      for (const auto& line : log.Lines()) fprintf(stderr, "log: %s\n", line.text.c_str());
    }
  }

  // Ends the Cameraman thread while the main thread keeps serving the peer.
  void End() {
    // quit only asks the thread's event loop to exit. The wait below polls with a 1 ms wait()
    // inside WaitFor rather than blocking, so main-thread events still run. The 20 s limit bounds
    // a shutdown that hangs.
    thread.quit();
    // isFinished() holds as soon as finished() is being emitted; wait() only once the
    // client's shutdown has run.
    WaitFor([this] { return thread.wait(1) && shut_down.load(std::memory_order_acquire); }, Events(), 20s);
  }

  // The lambda copies the client pointer and the arguments and runs on the Cameraman thread
  // through the queued call. The fixed 1920x1080 size, 8000 and 2000 kbps bitrates, 128 kbps audio
  // and 30000/1001 frame rate reappear in start_web_session.
  void Connect(const QString& password, bool disconnect_all = false, int enc_type = 2) {
    CCameramanClient* c = client;
    QMetaObject::invokeMethod(
        client,
        [c, password, disconnect_all, enc_type] {
          c->On_StartConnectCamera(password, 1920, 1080, enc_type, 8000, 2000, 128, SVideoFrameRate{30000, 1001},
                                   disconnect_all);
        },
        Qt::QueuedConnection);
  }
  // Connects and waits for the set-up to complete.
  bool Connected(const QString& password = QString()) {
    Connect(password);
    // Counts from construction, so this detects only a first connection. Later connections are
    // awaited with WaitCount and an n above 1.
    return WaitCount("connected", 1);
  }
  // These are invoked by name, so both must remain slots or invokable methods of the client.
  void Start() { QMetaObject::invokeMethod(client, "On_StartZvtpSession", Qt::QueuedConnection); }
  void Stop() { QMetaObject::invokeMethod(client, "On_StopZvtpSession", Qt::QueuedConnection); }
  void ChangeFormat(uint width, uint height, int enc_type) {
    CCameramanClient* c = client;
    QMetaObject::invokeMethod(
        client,
        [c, width, height, enc_type] {
          c->On_ChangeVideoFormat(width, height, enc_type, 4000, 1000, 96, SVideoFrameRate{30000, 1001});
        },
        Qt::QueuedConnection);
  }

  // Matches by prefix: "error" counts every error event, and "connected" does not match
  // "disconnected".
  int Count(const QString& prefix) const {
    int n = 0;
    for (const QString& e : events) n += e.startsWith(prefix) ? 1 : 0;
    return n;
  }
  // Counts are cumulative for the whole session, so each wait passes n one above the count it
  // expects to have been reached already.
  bool WaitCount(const QString& prefix, int n, int timeout_ms = 30000) {
    return WaitFor([&] { return Count(prefix) >= n; }, Events(), std::chrono::milliseconds(timeout_ms));
  }

  CLogCapture log;
  QThread thread;
  CCameramanClient* client = nullptr;
  QStringList events;

 private:
  // Each connection names context, a main-thread object, as the receiver, so Qt queues the signal
  // and only the main thread appends to events. The started event lists timescale, sync port, ZVTP
  // port, session, encoder, camera type, serial, firmware and streaming, for example
  // started:960000:9013:9014:2:2:0:ZU001A0042:2.4.1:0.
  void Record() {
    QObject::connect(client, &CCameramanClient::cameraConnected, &context, [this] { events << "connected"; });
    QObject::connect(client, &CCameramanClient::cameraDisconnected, &context, [this] { events << "disconnected"; });
    QObject::connect(client, &CCameramanClient::cameraReconnecting, &context, [this] { events << "reconnecting"; });
    QObject::connect(client, &CCameramanClient::cameraError, &context,
                     [this](const QString&, const QString& e) { events << "error:" + e; });
    QObject::connect(client, &CCameramanClient::cameraAutorizeFinished, &context,
                     [this](int code, const QString& msg, const QString&) {
                       events << QStringLiteral("auth:%1:%2").arg(code).arg(msg);
                     });
    QObject::connect(client, &CCameramanClient::webSessionStopped, &context, [this] { events << "stopped"; });
    QObject::connect(client, &CCameramanClient::webSessionStarted, &context,
                     [this](int, qulonglong timescale, ushort sync_port, uint session, int, QString firmware,
                            QString serial, int streaming, int, int camera_type, int enc, qulonglong, ushort zvtp) {
                       // After six single arg calls have used %1 to %6, arg(serial, firmware)
                       // fills %7 and %8 in one call, and the last arg fills %9.
                       events << QStringLiteral("started:%1:%2:%3:%4:%5:%6:%7:%8:%9")
                                     .arg(timescale)
                                     .arg(sync_port)
                                     .arg(zvtp)
                                     .arg(session)
                                     .arg(enc)
                                     .arg(camera_type)
                                     .arg(serial, firmware)
                                     .arg(streaming);
                     });
  }
  QObject context;  // main-thread receiver of the client's queued signals
  // Set by the last finished() handler. End() waits for it together with thread.wait().
  std::atomic<bool> shut_down{false};
};

// How long the peer, on the main thread, could not have answered: the longest
// time between two runs of a 10 ms timer beside it, less the 10 ms (the program
// stopped, as by a debugger, or the thread starved of the processor).
class CStallWatch : public QObject {
 public:
  // The clock starts with the timer, so the first run measures from construction.
  CStallWatch() {
    m_Clock.start();
    startTimer(10, Qt::PreciseTimer);
  }
  // The longest stall since the last call.
  std::chrono::milliseconds TakeLongest() { return std::chrono::milliseconds(std::exchange(m_Longest, 0)); }

 protected:
  // restart returns the time since the previous run. For example, a run 620 ms after the last one
  // records a stall of 610 ms, and the maximum is kept until TakeLongest.
  void timerEvent(QTimerEvent*) override { m_Longest = std::max(m_Longest, m_Clock.restart() - 10); }

 private:
  QElapsedTimer m_Clock;
  qint64 m_Longest = 0;
};

// A peer config of the given kind, with every other setting left at SCmanPeerConfig's defaults.
SCmanPeerConfig Config(ECmanKind kind) {
  SCmanPeerConfig c;
  c.kind = kind;
  return c;
}

// The server must be listening before a client is made for its port.
std::unique_ptr<CCmanServer> Peer(const SCmanPeerConfig& config) {
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros compile only in functions that
  // return void. A failed Listen still returns the server, and the test is marked failed.
  TestApp();
  auto server = std::make_unique<CCmanServer>(config);
  EXPECT_TRUE(server->Listen());
  return server;
}

// A replacement for the next answer to one command, made of an error code, a description and extra
// JSON members. It is used with PatchNext.
SCmanAnswerPatch Refusal(int error_code, const QString& description, const QJsonObject& extra = QJsonObject()) {
  SCmanAnswerPatch patch;
  patch.error_code = error_code;
  patch.description = description;
  patch.extra = extra;
  return patch;
}

// The commands received up to and including the first ping.
QStringList SetUpCommands(const CCmanServer& server) {
  // Stops at the first ping, so later timed pings and session commands never change the list
  // compared with the expected set-up.
  QStringList names;
  for (const QString& n : server.ReceivedCommands()) {
    names << n;
    if (n == QLatin1String("ping")) break;
  }
  return names;
}

QByteArray FirstReceived(const CCmanServer& server, const QString& command, int index = 0) {
  // index is counted down with a post-decrement, so index 1 skips the first matching payload and
  // returns the second. Payloads that are not objects with a string command are skipped. When
  // nothing matches, an empty array comes back, which fails any comparison with expected text.
  for (const QByteArray& payload : server.Received()) {
    rapidjson::Document d;
    d.Parse(payload.constData(), size_t(payload.size()));
    if (d.IsObject() && d.HasMember("command") && d["command"].IsString() &&
        command == QLatin1String(d["command"].GetString()) && index-- == 0)
      return payload;
  }
  return QByteArray();
}

// ---- Set-up ----------------------------------------------------------------------------

struct SSetUpCase {
  // uvc, ndi and srt are the modes the simulated camera reports as on. commands is the exact
  // set-up order up to the first ping.
  const char* name;
  ECmanKind kind;
  bool disconnect_all;
  bool uvc, ndi, srt;
  QStringList commands;
};

TEST(ClientPeerTest, SetUpSequencePerKind) {
  // In the simplest camera case the set-up is authorize, get_settings, set_time and ping. With
  // disconnect_all and no mode on, disconnect_other_clients is added. With UVC and SRT on,
  // set_settings comes in its place to switch them off. The multi-camera application and the
  // broadcaster send no set_time.
  const SSetUpCase cases[] = {
      {"camera", ECmanKind::Zuno, false, true, false, false, {"authorize", "get_settings", "set_time", "ping"}},
      {"camera, others out",
       ECmanKind::Zuno,
       true,
       false,
       false,
       false,
       {"authorize", "get_settings", "disconnect_other_clients", "set_time", "ping"}},
      {"camera, modes off",
       ECmanKind::Zuno,
       true,
       true,
       false,
       true,
       {"authorize", "get_settings", "set_settings", "set_time", "ping"}},
      {"multi-camera application", ECmanKind::Polyloom, true, false, false, false, {"authorize", "get_settings", "ping"}},
      {"broadcaster", ECmanKind::Ostrel, false, false, false, false, {"authorize", "get_settings", "ping"}},
  };
  for (const SSetUpCase& c : cases) {
    SCmanPeerConfig config = Config(c.kind);
    config.uvc_mode = c.uvc;
    config.ndi_mode = c.ndi;
    config.srt_mode = c.srt;
    auto server = Peer(config);
    CSession session(c.kind, server->Port());
    session.Connect(QString(), c.disconnect_all);
    ASSERT_TRUE(session.WaitCount("connected", 1)) << c.name;
    // Also waits for the set-up ping, so the list is complete before it is compared.
    ASSERT_TRUE(WaitFor([&] { return server->CountReceived("ping") >= 1; }, Events())) << c.name;
    EXPECT_EQ(SetUpCommands(*server), c.commands) << c.name;
    // auth:0: means code 0 with an empty message, and it must be the very first event.
    EXPECT_EQ(session.events.first(), QStringLiteral("auth:0:")) << c.name;
    // Only the case with UVC and SRT on sends set_settings, and it must switch off exactly those
    // two modes.
    if (c.uvc && c.srt) {
      EXPECT_EQ(FirstReceived(*server, "set_settings"),
                QByteArray(R"({"command":"set_settings","uvc_mode":false,"srt_mode":false})"));
    }
  }
}

TEST(ClientPeerTest, CommandsAsThePeerSeesThem) {
  auto server = Peer(Config(ECmanKind::Zuno));
  CSession session(ECmanKind::Zuno, server->Port());
  // The password contains a double quote, which must arrive escaped in the JSON and appear masked
  // in the log.
  session.Connect(QStringLiteral("s3cr\"et"), true);
  ASSERT_TRUE(session.WaitCount("connected", 1));
  session.Start();
  ASSERT_TRUE(session.WaitCount("started", 1));
  session.Stop();
  ASSERT_TRUE(session.WaitCount("stopped", 1));

  EXPECT_EQ(FirstReceived(*server, "authorize"),
            QByteArray(R"({"command":"authorize","password":"s3cr\"et","client_id":"id-1","app_name":"WebCam App",)"
                       R"("app_version":"1.0","features":1,"client_type":3})"));
  EXPECT_EQ(FirstReceived(*server, "get_settings"),
            QByteArray(R"({"command":"get_settings","settings":["streaming_interface","firmware_version",)"
                       R"("serial_number","streaming","recording","frame_rate","features","uvc_mode","ndi_mode",)"
                       R"("srt_mode"]})"));
  EXPECT_EQ(FirstReceived(*server, "disconnect_other_clients"), QByteArray(R"({"command":"disconnect_other_clients"})"));
  EXPECT_EQ(FirstReceived(*server, "ping"), QByteArray(R"({"command":"ping"})"));
  EXPECT_EQ(FirstReceived(*server, "start_web_session"),
            QByteArray(R"({"command":"start_web_session","client_type":3,"enc_type":2,"ping_interval":10,)"
                       R"("force":true,"ffov_net_protocol_type":1,"video_width":1920,"video_height":1080,)"
                       R"("video_bitrate_max_kbps":8000,"video_bitrate_min_kbps":2000,"audio_bitrate_kbps":128,)"
                       R"("status_id":6,"sync_session_id":1,"frame_rate":{"time_scale":30000,"value":1001}})"));
  EXPECT_EQ(FirstReceived(*server, "stop_web_session"), QByteArray(R"({"command":"stop_web_session"})"));
  // set_time: its members in order, with their types.
  rapidjson::Document set_time;
  set_time.Parse(FirstReceived(*server, "set_time").constData());
  ASSERT_TRUE(set_time.IsObject());
  // Member names are compared in order and exactly as written. The count check before the loop
  // keeps it from indexing past the four names.
  const char* names[] = {"command", "unix_time", "time_zone_gmt_offset_secodns", "daylight_saving_time"};
  ASSERT_EQ(set_time.MemberCount(), 4u);
  int i = 0;
  for (auto it = set_time.MemberBegin(); it != set_time.MemberEnd(); ++it, ++i)
    EXPECT_STREQ(it->name.GetString(), names[i]);
  EXPECT_TRUE(set_time["unix_time"].IsInt64());
  EXPECT_TRUE(set_time["time_zone_gmt_offset_secodns"].IsInt64());
  EXPECT_TRUE(set_time["daylight_saving_time"].IsBool());

  // The log carries the authorize text with its password masked.
  EXPECT_EQ(session.log.Count("s3cr"), 0);
  EXPECT_EQ(session.log.Count(R"("password":"********","client_id":"id-1")"), 1);
}

// The broadcaster uses composite-session commands and asks for its own three settings.
TEST(ClientPeerTest, BroadcasterUsesCompositeSessionCommands) {
  auto server = Peer(Config(ECmanKind::Ostrel));
  CSession session(ECmanKind::Ostrel, server->Port());
  ASSERT_TRUE(session.Connected());
  session.Start();
  ASSERT_TRUE(session.WaitCount("started", 1));
  session.Stop();
  ASSERT_TRUE(session.WaitCount("stopped", 1));
  // The 52 characters are exactly {"command":"start_composite_session","client_type":3: 11 for the
  // command key, 25 for the quoted name, 1 for the comma, 13 for the client_type key, 1 for the
  // colon and 1 for the 3.
  EXPECT_EQ(FirstReceived(*server, "start_composite_session").left(52),
            QByteArray(R"({"command":"start_composite_session","client_type":3)"));
  EXPECT_EQ(FirstReceived(*server, "stop_composite_session"), QByteArray(R"({"command":"stop_composite_session"})"));
  EXPECT_EQ(FirstReceived(*server, "get_settings"),
            QByteArray(R"({"command":"get_settings","settings":["broadcaster_id","broadcaster_name",)"
                       R"("broadcaster_version"]})"));
  // The broadcaster reports serial "broadcaster" (type 5) and firmware "test".
  EXPECT_TRUE(session.events.contains("started:960000:9013:9014:2:2:5:broadcaster:test:0"));
}

struct SZoneCase {
  const char* name;
  const char* tz;
  // The expected set_time offset in seconds east of Greenwich, with dst as its daylight-saving
  // flag.
  qint64 offset;
  bool dst;
};

// The zone is the process's own, read from TZ: each case runs in a program of
// its own whose environment names the case's zone.
class ClientPeerZoneTest : public ::testing::TestWithParam<SZoneCase> {};

// The body runs only when InOwnProgram returns true, in the program whose environment holds the
// case's TZ.
TEST_P(ClientPeerZoneTest, SetTimeUnderAFixedZone) {
  if (!test_common::InOwnProgram({{"TZ", GetParam().tz}})) return;
  const SZoneCase& c = GetParam();
  auto server = Peer(Config(ECmanKind::Zuno));
  // Both bounds are milliseconds times 1000, the unit unix_time is compared in. The % 1000 check
  // expects unix_time to be a whole number of milliseconds.
  const qint64 before = QDateTime::currentMSecsSinceEpoch() * 1000;
  {
    // The session has its own block, so its thread has ended before the later time is read.
    CSession session(ECmanKind::Zuno, server->Port());
    ASSERT_TRUE(session.Connected());
  }
  const qint64 after = QDateTime::currentMSecsSinceEpoch() * 1000;
  rapidjson::Document d;
  d.Parse(FirstReceived(*server, "set_time").constData());
  ASSERT_TRUE(d.IsObject());
  const qint64 unix_time = d["unix_time"].GetInt64();
  EXPECT_EQ(unix_time % 1000, 0);
  EXPECT_GE(unix_time, before);
  EXPECT_LE(unix_time, after);
  EXPECT_EQ(d["time_zone_gmt_offset_secodns"].GetInt64(), c.offset);
  EXPECT_EQ(d["daylight_saving_time"].GetBool(), c.dst);
}

// These are POSIX TZ strings, where a positive hour count means west of Greenwich. EST5 gives -5 x
// 3600 = -18000 s, and <+0530>-5:30 gives 5.5 x 3600 = 19800 s. The rules J1/0 to J365/25 keep
// daylight saving on from the start of 1 January to past the end of 31 December. The daylight
// offsets of -2 and 4 hours therefore give 7200 and -14400 s.
INSTANTIATE_TEST_SUITE_P(
    Zones, ClientPeerZoneTest,
    ::testing::Values(SZoneCase{"Utc", "UTC0", 0, false}, SZoneCase{"FiveHoursWest", "EST5", -18000, false},
                      SZoneCase{"FiveAndAHalfHoursEast", "<+0530>-5:30", 19800, false},
                      // Daylight saving all year round, two hours east of Greenwich while it runs.
                      SZoneCase{"DaylightSavingEast", "AAA-1BBB-2,J1/0,J365/25", 7200, true},
                      SZoneCase{"DaylightSavingWest", "CCC5DDD4,J1/0,J365/25", -14400, true}),
    [](const ::testing::TestParamInfo<SZoneCase>& info) { return std::string(info.param.name); });

// ---- Password -----------------------------------------------------------------------------

TEST(ClientPeerTest, WrongPasswordWaitsForANewOneThenReconnectsNormally) {
  // The events must be exactly these three, so a refused password produces neither connected nor
  // reconnecting.
  SCmanPeerConfig config = Config(ECmanKind::Zuno);
  config.password = QStringLiteral("right");
  auto server = Peer(config);
  CSession session(ECmanKind::Zuno, server->Port());
  session.Connect(QStringLiteral("wrong"));
  ASSERT_TRUE(session.WaitCount("disconnected", 1));
  EXPECT_EQ(session.events,
            (QStringList{"auth:2:Incorrect password", "error:Incorrect password", "disconnected"}));
  // No attempt of its own while it waits for the password.
  Drain(600ms);
  // 600 ms outlasts both reconnect_ms and reauthorize_ms. Seeing one authorize and one encrypted
  // connection shows the client made no retry of its own.
  EXPECT_EQ(server->CountReceived("authorize"), 1);
  EXPECT_EQ(server->EncryptedConnections(), 1);

  session.Connect(QStringLiteral("right"));
  ASSERT_TRUE(session.WaitCount("connected", 1));
  // A later loss reconnects as usual.
  ASSERT_TRUE(server->Restart());
  ASSERT_TRUE(session.WaitCount("connected", 2));
  // Three authorizes in all: the wrong one, the right one and the one after the restart.
  EXPECT_EQ(server->CountReceived("authorize"), 3);
}

// ---- Media session -------------------------------------------------------------------------

TEST(ClientPeerTest, StartWithThePeersPortsAndCountingSessionIds) {
  // The server's media session ids, 1 and then 2, continue across the restart while the client's
  // started events report 2 and 3.
  auto server = Peer(Config(ECmanKind::Zuno));
  QList<quint32> started_ids;
  QObject::connect(server.get(), &CCmanServer::mediaSessionStarted,
                   [&](quint32 id, qint64, qint64) { started_ids << id; });
  CSession session(ECmanKind::Zuno, server->Port());
  ASSERT_TRUE(session.Connected());
  session.Start();
  ASSERT_TRUE(session.WaitCount("started", 1));
  // 9013 and 9014 are the simulated peer's default sync and ZVTP ports, and 2.4.1 and ZU001A0042
  // are its firmware and serial.
  EXPECT_TRUE(session.events.contains("started:960000:9013:9014:2:2:0:ZU001A0042:2.4.1:0"));
  session.Stop();
  ASSERT_TRUE(session.WaitCount("stopped", 1));
  // The counter goes on across a reconnection.
  ASSERT_TRUE(server->Restart());
  ASSERT_TRUE(session.WaitCount("connected", 2));
  session.Start();
  ASSERT_TRUE(session.WaitCount("started", 2));
  EXPECT_EQ(started_ids, (QList<quint32>{1, 2}));
  EXPECT_EQ(session.events.last(), QStringLiteral("started:960000:9013:9014:3:2:0:ZU001A0042:2.4.1:0"));
}

// A ZVTP port of 70000 or -1 is replaced by 9012 and the session still starts. A sync port of
// 70000 or 0 fails the start with a syntax error.
TEST(ClientPeerTest, PortsOutOfRange) {
  struct {
    qint64 sync_port, zvtp_port;
    const char* event;
  } cases[] = {
      {9013, 70000, "started:960000:9013:9012:"},
      {9013, -1, "started:960000:9013:9012:"},
      {70000, 9014, "error:Invalid command syntax."},
      {0, 9014, "error:Invalid command syntax."},
  };
  for (const auto& c : cases) {
    SCmanPeerConfig config = Config(ECmanKind::Zuno);
    config.sync_camera_port = c.sync_port;
    config.zvtp_pgm_port = c.zvtp_port;
    auto server = Peer(config);
    CSession session(ECmanKind::Zuno, server->Port());
    ASSERT_TRUE(session.Connected());
    session.Start();
    ASSERT_TRUE(session.WaitCount(c.event, 1)) << c.event;
  }
}

// A format change stops the running session once and starts another with the new size, bitrates
// and encoder. The session field of that second start reads 3.
TEST(ClientPeerTest, FormatChangeRestartsTheSession) {
  auto server = Peer(Config(ECmanKind::Zuno));
  CSession session(ECmanKind::Zuno, server->Port());
  ASSERT_TRUE(session.Connected());
  session.Start();
  ASSERT_TRUE(session.WaitCount("started", 1));
  session.ChangeFormat(1280, 720, 1);
  ASSERT_TRUE(session.WaitCount("started", 2));
  EXPECT_EQ(server->CountReceived("stop_web_session"), 1);
  const QByteArray restart = FirstReceived(*server, "start_web_session", 1);
  EXPECT_TRUE(restart.contains(R"("enc_type":1,)")) << restart.constData();
  EXPECT_TRUE(restart.contains(R"("video_width":1280,"video_height":720,"video_bitrate_max_kbps":4000,)"));
  EXPECT_TRUE(session.events.last().startsWith("started:960000:9013:9014:3:1:"));
}

// Error 89 with actual_enc_type makes the client retry once with that encoder and report no error.
// A second refusal within the same start is reported and ends the connection.
TEST(ClientPeerTest, Error89SwitchesTheEncoderOnce) {
  auto server = Peer(Config(ECmanKind::Zuno));
  const QString text = QStringLiteral("Please, try another encoder type");
  server->PatchNext("start_web_session", Refusal(89, text, {{"actual_enc_type", 1}}));
  CSession session(ECmanKind::Zuno, server->Port());
  ASSERT_TRUE(session.Connected());
  session.Start();
  ASSERT_TRUE(session.WaitCount("started", 1));
  EXPECT_TRUE(FirstReceived(*server, "start_web_session", 1).contains(R"("enc_type":1,)"));
  EXPECT_TRUE(session.events.last().startsWith("started:960000:9013:9014:3:1:"));
  EXPECT_EQ(session.Count("error"), 0);

  // Refused twice in one start: reported, no third start.
  session.Stop();
  ASSERT_TRUE(session.WaitCount("stopped", 1));
  server->PatchNext("start_web_session", Refusal(89, text, {{"actual_enc_type", 2}}));
  server->PatchNext("start_web_session", Refusal(89, text, {{"actual_enc_type", 1}}));
  session.Start();
  ASSERT_TRUE(session.WaitCount("disconnected", 1));
  EXPECT_TRUE(session.events.contains("error:Please, try another encoder type"));
  // Four starts in all: two for the first start and two for the second.
  EXPECT_EQ(server->CountReceived("start_web_session"), 4);
}

TEST(ClientPeerTest, InUseAnswerDisconnectsAndTheClientComesBack) {
  auto server = Peer(Config(ECmanKind::Zuno));
  // The client reports this refusal as the error "In use" and disconnects.
  server->PatchNext("start_web_session",
                    Refusal(22, QStringLiteral("Another session of streaming or recording is running")));
  CSession session(ECmanKind::Zuno, server->Port());
  ASSERT_TRUE(session.Connected());
  session.Start();
  ASSERT_TRUE(session.WaitCount("disconnected", 1));
  EXPECT_TRUE(session.events.contains("error:In use"));
  // The session asks again at once: that attempt replaces the pending retry.
  session.Connect(QString());
  ASSERT_TRUE(session.WaitCount("connected", 2));
  // 400 ms outlasts reconnect_ms, so a second, pending retry would have shown up as a third
  // connection.
  Drain(400ms);
  EXPECT_EQ(server->EncryptedConnections(), 2);
  EXPECT_EQ(session.Count("connected"), 2);
}

// ---- Connection upkeep -------------------------------------------------------------------------

TEST(ClientPeerTest, PeerRestartDuringSessionReconnectsAndSetsUpAgain) {
  // A restart drops the connection mid-session. The client must report reconnecting once and
  // repeat the whole set-up, including authorize and set_time.
  auto server = Peer(Config(ECmanKind::Zuno));
  CSession session(ECmanKind::Zuno, server->Port());
  ASSERT_TRUE(session.Connected());
  session.Start();
  ASSERT_TRUE(session.WaitCount("started", 1));
  ASSERT_TRUE(server->Restart());
  ASSERT_TRUE(session.WaitCount("connected", 2));
  EXPECT_EQ(session.Count("reconnecting"), 1);
  EXPECT_EQ(server->CountReceived("authorize"), 2);
  EXPECT_EQ(server->CountReceived("set_time"), 2);
}

TEST(ClientPeerTest, PingKeepsAliveAndASilentPeerIsLostOnce) {
  auto server = Peer(Config(ECmanKind::Zuno));
  SClientTimings timings = FastTimings();
  timings.ping_interval_ms = 1000;
  // An answer that comes after the next ping is due loses the connection, rightly:
  // where the peer stood still half an interval, one may have.
  CStallWatch stalls;
  // 500 ms is half of the 1000 ms ping interval. The strict counts are checked only when no stall
  // that long happened since the last check.
  const auto mayBeLate = [&] { return stalls.TakeLongest() >= 500ms; };
  CSession session(ECmanKind::Zuno, server->Port(), timings);
  ASSERT_TRUE(session.Connected());
  ASSERT_TRUE(WaitFor([&] { return server->CountReceived("ping") >= 4; }, Events()));
  if (!mayBeLate()) { EXPECT_EQ(session.Count("error"), 0); }

  // Counts are taken before the peer goes silent, so the later checks compare increases rather
  // than totals.
  const int lost = session.Count("error:connection lost"), reconnecting = session.Count("reconnecting"),
            connected = session.Count("connected"), connections = server->EncryptedConnections();
  // With pings unanswered, the client must declare the connection lost once. It reconnects once
  // the pings are answered again.
  server->SetPingSilent(true);
  ASSERT_TRUE(session.WaitCount("error:connection lost", lost + 1));
  server->SetPingSilent(false);
  ASSERT_TRUE(session.WaitCount("connected", connected + 1));
  const int pings = server->CountReceived("ping");
  // Three more pings on the new connection give any second loss time to show up.
  ASSERT_TRUE(WaitFor([&] { return server->CountReceived("ping") >= pings + 3; }, Events()));
  if (!mayBeLate()) {
    EXPECT_EQ(session.Count("error:connection lost"), lost + 1);
    EXPECT_EQ(session.Count("reconnecting"), reconnecting + 1);
    EXPECT_EQ(server->EncryptedConnections(), connections + 1);
  }
}

TEST(ClientPeerTest, StalledHandshakeIsAbandonedAndRetried) {
  auto server = Peer(Config(ECmanKind::Zuno));
  server->SetHandshakeStall(true);
  SClientTimings timings = FastTimings();
  // With a 500 ms limit, the stalled handshake yields one timeout error. A retry then succeeds
  // once the stall is lifted.
  timings.handshake_timeout_ms = 500;
  CSession session(ECmanKind::Zuno, server->Port(), timings);
  session.Connect(QString());
  ASSERT_TRUE(session.WaitCount("error:Connection timed out", 1));
  server->SetHandshakeStall(false);
  ASSERT_TRUE(session.WaitCount("connected", 1));
}

TEST(ClientPeerTest, HostileFramesLeaveTheConnectionUp) {
  auto server = Peer(Config(ECmanKind::Zuno));
  CSession session(ECmanKind::Zuno, server->Port());
  ASSERT_TRUE(session.Connected());

  // Sends raw bytes from the peer and waits up to 60 s for a log line naming the fault. The count
  // is taken first, so an earlier matching line cannot satisfy the wait.
  const auto send_and_wait = [&](const QByteArray& bytes, const char* line) {
    const int before = session.log.Count(line);
    server->SendRaw(bytes);
    return WaitFor([&] { return session.log.Count(line) > before; }, Events(), 60s);
  };
  // Each raw header has four magic bytes and four length bytes before "{}". The first header has
  // the wrong magic, and the second declares a length far larger than what follows.
  EXPECT_TRUE(send_and_wait(QByteArray("CMAX\0\0\0\2{}", 10), "Invalid packet magic"));
  EXPECT_TRUE(send_and_wait(QByteArray("CMAN\x7f\xff\xff\xff{}", 10), "Invalid packet length"));
  EXPECT_TRUE(send_and_wait(CCmanServer::Frame("not json"), "JSON parse error"));
  // 200000 nested arrays and 1000 nested objects must each end in a logged parse error, with the
  // connection kept.
  EXPECT_TRUE(send_and_wait(CCmanServer::Frame(QByteArray(200000, '[')), "JSON parse error"));
  EXPECT_TRUE(send_and_wait(CCmanServer::Frame(QByteArray(1000, '{')), "JSON parse error"));
  // A command member that is not a string is logged as missing.
  EXPECT_TRUE(send_and_wait(CCmanServer::Frame(R"({"command":17})"), "is missing"));
  EXPECT_TRUE(send_and_wait(CCmanServer::Frame(R"({"command":"settings_updated_notification","uvc_mode":[]})"),
                            "Input_data"));
  // One frame in two writes.
  const QByteArray frame = CCmanServer::Frame(R"({"command":"recording_notification","recording":true})");
  // The first 11 bytes hold the header and only the start of the payload. The notification is
  // logged only after the rest arrives.
  server->SendRaw(frame.left(11));
  Drain(100ms);
  EXPECT_TRUE(send_and_wait(frame.mid(11), "recording_notification"));

  // The connection still carries a media session.
  session.Start();
  // The connection must still carry a media session, with one encrypted connection in total and no
  // error event.
  ASSERT_TRUE(session.WaitCount("started", 1, 60000));
  EXPECT_EQ(session.Count("error"), 0);
  EXPECT_EQ(server->EncryptedConnections(), 1);
}

TEST(ClientPeerTest, BroadcasterAsksAgainWhileItsUserHasNotAnswered) {
  auto server = Peer(Config(ECmanKind::Ostrel));
  // Error 101 means the broadcaster's user has not answered yet. The client authorizes again and
  // connects with code 0 and no error.
  server->PatchNext("authorize", Refusal(101, QStringLiteral("CameraError_UserWaitDelay")));
  CSession session(ECmanKind::Ostrel, server->Port());
  ASSERT_TRUE(session.Connected());
  EXPECT_EQ(server->CountReceived("authorize"), 2);
  EXPECT_EQ(session.events.first(), QStringLiteral("auth:0:"));
  EXPECT_EQ(session.Count("error"), 0);
}

TEST(ClientPeerTest, BroadcasterReauthorizeDoesNotOutliveItsConnection) {
  auto server = Peer(Config(ECmanKind::Ostrel));
  server->PatchNext("authorize", Refusal(101, QStringLiteral("CameraError_UserWaitDelay")));
  // On the refusal, the peer reports an error answer that ends the connection.
  QObject::connect(server.get(), &CCmanServer::commandReceived, [&](const QString& command, const QByteArray&) {
    // This reply goes out only for the first authorize, ending that connection while the
    // re-authorize is still pending.
    if (command == QLatin1String("authorize") && server->CountReceived("authorize") == 1)
      server->SendMessage(QJsonObject{{"command", "ping_result"},
                                      {"result", false},
                                      {"error_code", 5},
                                      {"error_description", "gone"}});
  });
  CSession session(ECmanKind::Ostrel, server->Port());
  ASSERT_TRUE(session.Connected());
  Drain(800ms);  // past the re-authorize delay
  // Only the reconnection's authorize follows, so the delayed re-authorize was dropped along with
  // its connection.
  EXPECT_EQ(server->CountReceived("authorize"), 2);
  EXPECT_EQ(server->EncryptedConnections(), 2);
}

TEST(ClientPeerTest, EndingTheThreadDuringASessionStopsIt) {
  auto server = Peer(Config(ECmanKind::Zuno));
  CSession session(ECmanKind::Zuno, server->Port());
  ASSERT_TRUE(session.Connected());
  session.Start();
  ASSERT_TRUE(session.WaitCount("started", 1));
  // Ending the thread mid-session must make the client send stop_web_session exactly once.
  session.End();
  EXPECT_TRUE(WaitFor([&] { return server->CountReceived("stop_web_session") == 1; }, Events()));
}

}  // namespace

// Result handling of the worker, fed crafted answers without a network.
#include <gtest/gtest.h>

#include <QThread>

#include <mutex>

#include "cameraman/CameramanClients.h"
#include "cameraman/WorkThreadTask.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestApp.h"

using test_common::CLogCapture;
using test_common::Events;
using test_common::TestApp;
using test_common::WaitFor;

using namespace cameraman;

namespace {

// The application object exists before the client's worker thread runs its event loop.
struct SAppFirst {
  // Constructed as the first base of CProbe, so the application exists before the client's
  // constructor runs.
  SAppFirst() { TestApp(); }
};

// Gives the tests the client's queue and records.
template <class TClient>
class CProbe : private SAppFirst, public TClient {
 public:
  CProbe() : SAppFirst(), TClient(QHostAddress(QHostAddress::LocalHost), 1, "cam", "id-1", "WebCam App", "1.0", nullptr) {
    // The client's own worker thread is up (its event loop made) before the test goes
    // on, then ends: the answers the test queues are for the test's worker alone,
    // which would otherwise race the client's for them.
    WaitFor([this] { return this->worker->IsRunning(); }, Events());
    this->StopWorker();
  }
  // Appends an answer record under answer_mutex; this is the queue that the worker's HandleResults
  // takes from.
  void Queue(const QByteArray& text) {
    base::CUniqueLock lock(this->answer_mutex);
    SAnswerRecord record;
    record.data = text;
    this->answers.push_back(record);
  }
  CSessionState& Session() { return this->session_state; }
  // Gives the callback the active params, the pending params and the unlock step through
  // CSessionState::Apply, so a test sets up session state in one step.
  void Edit(const std::function<void(SSessionParams& params, SSessionParams& pending, EUnlockStep& unlock_step)>& f) {
    this->session_state.Apply([&](CSessionState::SRecords& r) { f(r.params, r.pending_params, r.unlock_step); });
  }
  size_t Queued() {
    base::CUniqueLock lock(this->answer_mutex);
    return this->answers.size();
  }
  SSessionParams Params() { return this->session_state.CopyParams(); }
  SSessionParams Pending() {
    return this->session_state.Apply([](CSessionState::SRecords& r) { return r.pending_params; });
  }
  EUnlockStep UnlockStep() {
    return this->session_state.Apply([](CSessionState::SRecords& r) { return r.unlock_step; });
  }
  bool RestartPending() {
    return this->session_state.Apply([](CSessionState::SRecords& r) { return r.restart_pending; });
  }
  bool PingOutstanding() const { return this->ping_outstanding; }
  // Lets a test mark a ping as sent, so that a ping_result can be checked to clear the mark.
  void SetPingOutstanding() { this->ping_outstanding = true; }
  bool WaitingForPassword() const { return this->waiting_for_password; }
};

// What the client told the outside, in order.
struct SObserved {
  // Commands the client asked to send, as their codes.
  QList<uint> commands;
  QStringList errors;
  // Short labels for the other signals, in emission order.
  QStringList events;
};

template <class TClient>
class WorkerFixture {
 public:
  // client is declared before worker, so it is fully built when worker takes its address and
  // session here.
  WorkerFixture() : worker(&client, client.Session(), nullptr) {
    TestApp();
    // Functor connections without a context object are direct, so each signal is recorded while
    // HandleResults runs on the test's thread.
    QObject::connect(&client, &CCameramanClient::sendCameraCommand, [this](uint c) { seen.commands.append(c); });
    QObject::connect(&client, &CCameramanClient::cameraError,
                     [this](const QString&, const QString& e) { seen.errors.append(e); });
    QObject::connect(&client, &CCameramanClient::cameraConnected, [this] { seen.events.append("connected"); });
    QObject::connect(&client, &CCameramanClient::webSessionStopped, [this] { seen.events.append("stopped"); });
    QObject::connect(&client, &CCameramanClient::cameraShouldDisconnect,
                     [this] { seen.events.append("should_disconnect"); });
    QObject::connect(&client, &CCameramanClient::cameraAutorizeFinished,
                     [this](int code, const QString& msg, const QString& pwd) {
                       seen.events.append(QStringLiteral("auth %1 '%2' '%3'").arg(code).arg(msg, pwd));
                     });
    QObject::connect(&client, &CCameramanClient::webSessionStarted,
                     [this](int, qulonglong timescale, ushort sync_port, uint, int, QString, QString, int, int, int,
                            int enc, qulonglong, ushort zvtp) {
                       seen.events.append(
                           QStringLiteral("started %1 %2 %3 enc=%4").arg(timescale).arg(sync_port).arg(zvtp).arg(enc));
                     });
    // As the client wires its own worker.
    QObject::connect(&worker, &CWorkThreadTask::shouldDisconnect, &client, &CCameramanClient::On_ShouldDisconnect,
                     Qt::QueuedConnection);
    // Started directly on the test's thread instead of in a QThread, so HandleResults below runs
    // synchronously.
    worker.On_Start();
  }
  // Hands the answers to the worker as one batch and runs the slots it invoked.
  void Feed(const QList<QByteArray>& texts) {
    // All texts go in before a single HandleResults call, so they are handled as one batch.
    for (const QByteArray& t : texts) client.Queue(t);
    worker.HandleResults();
    // Runs the queued On_ShouldDisconnect calls that the worker made during the batch.
    QCoreApplication::processEvents();
  }

  CProbe<TClient> client;
  CWorkThreadTask worker;
  SObserved seen;
};

using ZunoFixture = WorkerFixture<CZunoCameramanClient>;

// Builds {"command":"<command>",<tail>}; the default tail is a successful result with an empty
// description.
QByteArray Result(const char* command, const char* tail = R"("result":true,"error_code":0,"error_description":"")") {
  return QByteArray("{\"command\":\"") + command + "\"," + tail + "}";
}

// The three answers are handled in queue order, which shows in the order of the commands sent and
// the events emitted.
TEST(WorkerTest, BatchIsHandledInArrivalOrder) {
  ZunoFixture f;
  f.Feed({"{\"command\":\"other_clients_disconnected_notification\"}", Result("set_time_result"),
          Result("stop_web_session_result")});
  EXPECT_EQ(f.seen.commands, (QList<uint>{29, 28}));
  EXPECT_EQ(f.seen.events, (QStringList{"connected", "stopped"}));
  EXPECT_TRUE(f.seen.errors.isEmpty());
}

// Each row is one ping_result, and ping_outstanding must be cleared whatever the outcome. Code 23
// maps to "Busy", codes 1 and 22 to "In use", and code 5 keeps its description. A false result
// with code 0, a missing description, a string code, a numeric result or a code of 2^32 all give
// the syntax error text.
TEST(WorkerTest, PingResultTable) {
  const struct {
    const char* tail;
    const char* error;  // null: no failure
  } cases[] = {
      {R"("result":true,"error_code":0,"error_description":"")", nullptr},
      {R"("result":false,"error_code":0,"error_description":"")", "Invalid command syntax."},
      {R"("result":false,"error_code":23,"error_description":"x")", "Busy"},
      {R"("result":false,"error_code":1,"error_description":"x")", "In use"},
      {R"("result":false,"error_code":22,"error_description":"x")", "In use"},
      {R"("result":false,"error_code":5,"error_description":"Incorrect password")", "Incorrect password"},
      {R"("result":true,"error_code":0)", "Invalid command syntax."},
      {R"("result":true,"error_code":"0","error_description":"")", "Invalid command syntax."},
      {R"("result":1,"error_code":0,"error_description":"")", "Invalid command syntax."},
      {R"("result":true,"error_code":4294967296,"error_description":"")", "Invalid command syntax."},
  };
  // A new fixture for each row, so no state carries over from one row to the next.
  for (const auto& c : cases) {
    ZunoFixture f;
    f.client.SetPingOutstanding();
    f.Feed({Result("ping_result", c.tail)});
    EXPECT_FALSE(f.client.PingOutstanding()) << c.tail;
    if (c.error)
      EXPECT_EQ(f.seen.errors, QStringList{c.error}) << c.tail;
    else
      EXPECT_TRUE(f.seen.errors.isEmpty()) << c.tail;
  }
}

// The empty answer logs its own line, and four other answers each log an error line. The two
// results with badly typed members are reported as failures. None of the seven answers leads to a
// command.
TEST(WorkerTest, HostileAnswersAreDroppedWithALogLine) {
  ZunoFixture f;
  CLogCapture log;
  const QByteArray deep = QByteArray(100000, '[');
  f.Feed({QByteArray(), "not json", deep, R"({"command":"no_such_result"})", R"([1,2])",
          R"({"command":"get_settings_result","result":true,"error_code":0,"error_description":"",)"
          R"("streaming_interface":"1","firmware_version":2,"serial_number":[],"recording":0,"features":{},)"
          R"("frame_rate":[]})",
          R"({"command":"start_web_session_result","result":true,"error_code":0,"error_description":"",)"
          R"("sync_timescale":-1,"sync_camera_port":"9000"})"});
  EXPECT_EQ(log.Count("Empty camera answer!"), 1);
  EXPECT_EQ(log.Count("[CWorkThreadTask::HandleResults]: Error: "), 4);
  // Settings of the wrong types fail with the source's own (empty) description.
  EXPECT_EQ(f.seen.errors, (QStringList{"", "Invalid command syntax."}));
  EXPECT_TRUE(f.seen.commands.isEmpty());
}

// sync_timescale and sync_camera_port are required, with the port between 1 and 65535.
// zvtp_pgm_port is optional and falls back to 9012 when it is missing, 0 or above 65535. enc=2
// comes from the params each row sets up.
TEST(WorkerTest, StartResultPorts) {
  const struct {
    const char* members;
    const char* event;  // null: failure "Invalid command syntax."
  } cases[] = {
      {R"("sync_timescale":960000,"sync_camera_port":9013,"zvtp_pgm_port":9014)", "started 960000 9013 9014 enc=2"},
      {R"("sync_timescale":960000,"sync_camera_port":9013)", "started 960000 9013 9012 enc=2"},
      {R"("sync_timescale":960000,"sync_camera_port":9013,"zvtp_pgm_port":70000)", "started 960000 9013 9012 enc=2"},
      {R"("sync_timescale":960000,"sync_camera_port":9013,"zvtp_pgm_port":0)", "started 960000 9013 9012 enc=2"},
      {R"("sync_timescale":960000,"sync_camera_port":65535,"zvtp_pgm_port":1)", "started 960000 65535 1 enc=2"},
      {R"("sync_timescale":960000)", nullptr},
      {R"("sync_timescale":960000,"sync_camera_port":0)", nullptr},
      {R"("sync_timescale":960000,"sync_camera_port":70000)", nullptr},
      {R"("sync_timescale":960000,"sync_camera_port":-5)", nullptr},
      {R"("sync_camera_port":9013)", nullptr},
  };
  for (const auto& c : cases) {
    ZunoFixture f;
    // The pending params equal the active ones, so the start is not taken as a format change.
    f.client.Edit([](SSessionParams& p, SSessionParams& pending, EUnlockStep&) {
      p.enc_type = 2;
      pending = p;
    });
    f.Feed({Result("start_web_session_result",
                   (QByteArray(R"("result":true,"error_code":0,"error_description":"",)") + c.members).constData())});
    if (c.event) {
      EXPECT_EQ(f.seen.events, QStringList{c.event}) << c.members;
      EXPECT_TRUE(f.seen.errors.isEmpty()) << c.members;
    } else {
      EXPECT_TRUE(f.seen.events.isEmpty()) << c.members;
      EXPECT_EQ(f.seen.errors, QStringList{"Invalid command syntax."}) << c.members;
    }
  }
}

// On error 89 with actual_enc_type 1, the worker logs the h.264 switch, sets both the active and
// the pending encoder to 1, and sends start (26) again without reporting anything. A second
// refusal is reported with its description, and no new start is sent.
TEST(WorkerTest, EncoderSwitchOnError89HappensOncePerStart) {
  ZunoFixture f;
  CLogCapture log;
  f.client.Edit([](SSessionParams& p, SSessionParams& pending, EUnlockStep&) {
    p.enc_type = 2;
    pending = p;
  });
  const QByteArray refuse =
      Result("start_web_session_result", R"("result":false,"error_code":89,"error_description":"Please, try another encoder type","actual_enc_type":1)");
  f.Feed({refuse});
  EXPECT_EQ(f.seen.commands, QList<uint>{26});
  EXPECT_TRUE(f.seen.errors.isEmpty());
  EXPECT_EQ(f.client.Params().enc_type, 1);
  EXPECT_EQ(f.client.Pending().enc_type, 1);
  EXPECT_EQ(log.Count("[CWorkThreadTask::StartWebSessionResult]: Need to change type of encoder to h.264."), 1);
  // Refused again: reported instead of an endless exchange.
  f.Feed({refuse});
  EXPECT_EQ(f.seen.commands, QList<uint>{26});
  EXPECT_EQ(f.seen.errors, QStringList{"Please, try another encoder type"});
}

// Error 89 is reported as it stands when actual_enc_type equals the current encoder, is missing,
// is 7 or is a string. With an empty description the syntax error text is reported, even though
// type 1 would be usable.
TEST(WorkerTest, Error89WithoutAUsableTypeIsReported) {
  const struct {
    const char* tail;
    const char* error;
  } cases[] = {
      {R"("result":false,"error_code":89,"error_description":"try another","actual_enc_type":2)", "try another"},
      {R"("result":false,"error_code":89,"error_description":"try another")", "try another"},
      {R"("result":false,"error_code":89,"error_description":"try another","actual_enc_type":7)", "try another"},
      {R"("result":false,"error_code":89,"error_description":"try another","actual_enc_type":"1")", "try another"},
      {R"("result":false,"error_code":89,"error_description":"","actual_enc_type":1)", "Invalid command syntax."},
  };
  for (const auto& c : cases) {
    ZunoFixture f;
    f.client.Edit([](SSessionParams& p, SSessionParams& pending, EUnlockStep&) {
      p.enc_type = 2;
      pending = p;
    });
    f.Feed({Result("start_web_session_result", c.tail)});
    EXPECT_TRUE(f.seen.commands.isEmpty()) << c.tail;
    EXPECT_EQ(f.seen.errors, QStringList{c.error}) << c.tail;
  }
}

// The pending width of 1920 differs from the active 1280 when the start succeeds. So, instead of
// emitting webSessionStarted, the worker sends stop (27), marks a restart and copies the pending
// params over the active ones. The stop's result then sends start (26).
TEST(WorkerTest, FormatChangedDuringStartRestartsInsteadOfReporting) {
  ZunoFixture f;
  f.client.Edit([](SSessionParams& p, SSessionParams& pending, EUnlockStep&) {
    p.video_width = 1280;
    pending = p;
    pending.video_width = 1920;
  });
  f.Feed({Result("start_web_session_result",
                 R"("result":true,"error_code":0,"error_description":"","sync_timescale":1,"sync_camera_port":2)")});
  EXPECT_EQ(f.seen.commands, QList<uint>{27});
  EXPECT_TRUE(f.seen.events.isEmpty());
  EXPECT_TRUE(f.client.RestartPending());
  EXPECT_EQ(f.client.Params().video_width, 1920u);
  // The stop's answer starts again.
  f.Feed({Result("stop_web_session_result")});
  EXPECT_EQ(f.seen.commands, (QList<uint>{27, 26}));
  EXPECT_EQ(f.seen.events, QStringList{"stopped"});
}

// In the SetSettingsSent or SetSettingsAccepted step, all modes off sends 29 and ends the unlock,
// and members left out count as off. A mode still on reports "Error" and returns the step to
// SwitchModesOff. A non-boolean member leaves the step alone, and in NothingToDo the notification
// changes nothing.
TEST(WorkerTest, SettingsUpdatedNotification) {
  const struct {
    EUnlockStep step;
    const char* members;
    QList<uint> commands;
    const char* error;
    EUnlockStep step_after;
  } cases[] = {
      {EUnlockStep::SetSettingsAccepted, R"("uvc_mode":false,"ndi_mode":false,"srt_mode":false)", {29}, nullptr,
       EUnlockStep::NothingToDo},
      {EUnlockStep::SetSettingsSent, R"("uvc_mode":false)", {29}, nullptr, EUnlockStep::NothingToDo},
      {EUnlockStep::SetSettingsAccepted, R"("uvc_mode":false,"srt_mode":true)", {}, "Error",
       EUnlockStep::SwitchModesOff},
      {EUnlockStep::SetSettingsAccepted, R"("uvc_mode":0)", {}, nullptr, EUnlockStep::SetSettingsAccepted},
      {EUnlockStep::NothingToDo, R"("uvc_mode":false,"ndi_mode":false,"srt_mode":false)", {}, nullptr,
       EUnlockStep::NothingToDo},
  };
  for (const auto& c : cases) {
    ZunoFixture f;
    f.client.Edit([&](SSessionParams& p, SSessionParams&, EUnlockStep& step) {
      p.uvc_mode = true;
      step = c.step;
    });
    f.Feed({QByteArray(R"({"command":"settings_updated_notification",)") + c.members + "}"});
    EXPECT_EQ(f.seen.commands, c.commands) << c.members;
    EXPECT_EQ(f.seen.errors, c.error ? QStringList{c.error} : QStringList{}) << c.members;
    EXPECT_EQ(f.client.UnlockStep(), c.step_after) << c.members;
  }
}

// A successful set_settings_result moves SetSettingsSent to SetSettingsAccepted. A failed one goes
// to SwitchModesOff and is reported as "Error", not with its own description.
TEST(WorkerTest, SetSettingsResultAdvancesTheUnlockStep) {
  ZunoFixture f;
  f.client.Edit([](SSessionParams&, SSessionParams&, EUnlockStep& step) { step = EUnlockStep::SetSettingsSent; });
  f.Feed({Result("set_settings_result")});
  EXPECT_EQ(f.client.UnlockStep(), EUnlockStep::SetSettingsAccepted);
  f.client.Edit([](SSessionParams&, SSessionParams&, EUnlockStep& step) { step = EUnlockStep::SetSettingsSent; });
  f.Feed({Result("set_settings_result", R"("result":false,"error_code":32,"error_description":"x")")});
  EXPECT_EQ(f.client.UnlockStep(), EUnlockStep::SwitchModesOff);
  EXPECT_EQ(f.seen.errors, QStringList{"Error"});
}

// Both shutdown notifications reach cameraShouldDisconnect through the queued connection, while
// recording_notification emits nothing.
TEST(WorkerTest, ShutdownNotificationsAskToDisconnectWithoutFailure) {
  ZunoFixture f;
  f.Feed({R"({"command":"camera_will_shutdown_notification"})",
          R"({"command":"client_should_disconnect_notification"})", R"({"command":"recording_notification"})"});
  // A second pass, for any call queued while the first pass ran.
  QCoreApplication::processEvents();
  EXPECT_EQ(f.seen.events, (QStringList{"should_disconnect", "should_disconnect"}));
  EXPECT_TRUE(f.seen.errors.isEmpty());
}

TEST(WorkerTest, AnswerQueuedBeforeTheLoopStartsIsHandled) {
  // The reader only wakes a running worker: what it queued earlier must not wait for a
  // wake that never comes.
  CProbe<CZunoCameramanClient> client;
  bool connected = false;
  QObject::connect(&client, &CCameramanClient::cameraConnected, [&] { connected = true; });
  client.Queue(Result("set_time_result"));
  CWorkThreadTask worker(&client, client.Session(), nullptr);
  QThread thread;
  worker.moveToThread(&thread);
  // Wired as the client wires its own: On_Stop, the thread's last touch, is ordered
  // by the worker's mutex before the worker goes.
  QObject::connect(&thread, &QThread::started, &worker, &CWorkThreadTask::On_Start);
  QObject::connect(&thread, &QThread::finished, &worker, &CWorkThreadTask::On_Stop);
  QObject::connect(&worker, &CWorkThreadTask::process_loop, &worker, &CWorkThreadTask::On_ProcessLoop,
                   Qt::QueuedConnection);
  thread.start();
  EXPECT_TRUE(WaitFor([&] { return connected; }, Events()));
  thread.quit();
  worker.RequestStop();
  thread.wait();
  // The answer was taken off the queue, not just seen.
  EXPECT_EQ(client.Queued(), 0u);
}

// Once On_Stop has run, a batch fed afterwards produces no event and no command, even though
// HandleResults is still called.
TEST(WorkerTest, RecordsQueuedAfterStopAreDropped) {
  ZunoFixture f;
  f.worker.On_Stop();
  f.Feed({Result("set_time_result")});
  EXPECT_TRUE(f.seen.events.isEmpty());
  EXPECT_TRUE(f.seen.commands.isEmpty());
}

// A failure without error_description counts as bad syntax.
TEST(WorkerTest, DisconnectOtherClientsResultWithoutDescriptionIsSyntaxError) {
  ZunoFixture f;
  f.Feed({Result("disconnect_other_clients_result", R"("result":false,"error_code":0)")});
  EXPECT_EQ(f.seen.errors, QStringList{"Invalid command syntax."});
}

// ---- Source-specific answers -------------------------------------------------------------

const char kSettingsBase[] =
    R"("result":true,"error_code":0,"error_description":"","streaming_interface":1,"firmware_version":"2.4",)"
    R"("serial_number":"ZU002Q","streaming":0,"recording":true,"features":[7],)";

// Success without protocol_version is a syntax error. cameraAutorizeFinished carries code 31,
// whose text is "Invalid command syntax.", together with the stored password, and the same text is
// reported as a failure.
TEST(ZunoClientTest, AuthorizeWithoutProtocolVersionIsSyntaxError) {
  ZunoFixture f;
  f.client.Edit([](SSessionParams& p, SSessionParams&, EUnlockStep&) { p.password = "pw"; });
  f.Feed({Result("authorize_result")});
  EXPECT_EQ(f.seen.events, QStringList{"auth 31 'Invalid command syntax.' 'pw'"});
  EXPECT_EQ(f.seen.errors, QStringList{"Invalid command syntax."});
  EXPECT_TRUE(f.seen.commands.isEmpty());
}

// Error 2 leaves the client waiting for a password and reports the description. A later success
// stores protocol_version 3, clears the wait and sends command 30.
TEST(ZunoClientTest, AuthorizeOutcomes) {
  ZunoFixture f;
  f.Feed({Result("authorize_result", R"("result":false,"error_code":2,"error_description":"Incorrect password")")});
  EXPECT_TRUE(f.client.WaitingForPassword());
  EXPECT_EQ(f.seen.errors, QStringList{"Incorrect password"});
  f.Feed({Result("authorize_result", R"("result":true,"error_code":0,"error_description":"","protocol_version":3)")});
  EXPECT_FALSE(f.client.WaitingForPassword());
  EXPECT_EQ(f.client.Params().protocol_version, 3);
  EXPECT_EQ(f.seen.commands, QList<uint>{30});
}

// The frame rate is logged as time_scale/value and needs both members, and a non-boolean uvc_mode
// fails the answer. With disconnect_all set, the client sends 36 instead of 29 when no mode is on;
// if a mode is on, it sends 31 and logs the active modes. Successful rows store the serial, the
// single feature 7 and recording.
TEST(ZunoClientTest, SettingsResultTable) {
  const struct {
    bool disconnect_all;
    const char* members;
    QList<uint> commands;
    bool failed;
    const char* log;
  } cases[] = {
      {false, R"("frame_rate":{"value":1001,"time_scale":30000})", {29}, false, "Camera fps=30000/1001"},
      {false, R"("frame_rate":{"value":1001})", {}, true, nullptr},
      {false, R"("uvc_mode":1,"frame_rate":{"value":1001,"time_scale":30000})", {}, true, nullptr},
      {true, R"("frame_rate":{"value":1001,"time_scale":30000})", {36}, false, nullptr},
      {true, R"("ndi_mode":true,"frame_rate":{"value":1,"time_scale":30})", {31}, false,
       "Now the camera is in NDI mode. Turn it off..."},
      {true, R"("uvc_mode":true,"ndi_mode":true,"frame_rate":{"value":1,"time_scale":30})", {31}, false,
       "Now the camera is in UVC and NDI mode. Turn it off..."},
      {true, R"("srt_mode":true,"frame_rate":{"value":1,"time_scale":30})", {31}, false,
       "Now the camera is in  mode. Turn it off..."},
  };
  for (const auto& c : cases) {
    ZunoFixture f;
    CLogCapture log;
    f.client.Edit([&](SSessionParams& p, SSessionParams&, EUnlockStep&) { p.disconnect_all = c.disconnect_all; });
    f.Feed({QByteArray(R"({"command":"get_settings_result",)") + kSettingsBase + c.members + "}"});
    EXPECT_EQ(f.seen.commands, c.commands) << c.members;
    EXPECT_EQ(f.seen.errors.size(), c.failed ? 1 : 0) << c.members;
    if (c.log) { EXPECT_EQ(log.Count(c.log), 1) << c.members; }
    if (!c.failed) {
      EXPECT_EQ(f.client.Params().serial_number, QStringLiteral("ZU002Q"));
      EXPECT_EQ(f.client.Params().camera_features, 7u);
      EXPECT_TRUE(f.client.Params().recording);
    }
  }
}

// A Polyloom answer connects without firmware_version and records "polyloom" as the serial. An
// answer without polyloom_name fails with an empty description.
TEST(PolyloomClientTest, SettingsWithoutVersionStillConnect) {
  WorkerFixture<CPolyloomCameramanClient> f;
  f.Feed({Result("get_settings_result",
                 R"("result":true,"error_code":0,"error_description":"","polyloom_id":"a","polyloom_name":"b")")});
  EXPECT_EQ(f.seen.events, QStringList{"connected"});
  EXPECT_EQ(f.client.Params().serial_number, QStringLiteral("polyloom"));
  EXPECT_TRUE(f.client.Params().firmware_version.isEmpty());
  f.Feed({Result("get_settings_result", R"("result":true,"error_code":0,"error_description":"","polyloom_id":"a")")});
  EXPECT_EQ(f.seen.errors, QStringList{""});
}

// Code 101 is neither finished nor reported. Code 2 reports "Unauthorized" in place of the
// description and waits for a password. Code 102 keeps the description and does not wait.
TEST(OstrelClientTest, AuthorizeFailures) {
  const struct {
    int code;
    const char* events;  // cameraAutorizeFinished line, empty: none
    const char* error;   // reported failure, null: none
    bool waiting;
  } cases[] = {
      {101, "", nullptr, false},
      {2, "auth 2 'Unauthorized' ''", "Unauthorized", true},
      {102, "auth 102 'declined' ''", "declined", false},
  };
  for (const auto& c : cases) {
    WorkerFixture<COstrelCameramanClient> f;
    f.Feed({Result("authorize_result", QStringLiteral(R"("result":false,"error_code":%1,"error_description":"declined")")
                                           .arg(c.code)
                                           .toUtf8()
                                           .constData())});
    EXPECT_EQ(f.seen.events, *c.events ? QStringList{c.events} : QStringList{}) << c.code;
    EXPECT_EQ(f.seen.errors, c.error ? QStringList{c.error} : QStringList{}) << c.code;
    EXPECT_EQ(f.client.WaitingForPassword(), c.waiting) << c.code;
  }
}

// This client names commands 26 and 27 after composite sessions, while 28 stays ping.
TEST(OstrelClientTest, CompositeSessionNames) {
  CProbe<COstrelCameramanClient> client;
  EXPECT_EQ(client.GetCommandName(26), QStringLiteral("start_composite_session"));
  EXPECT_EQ(client.GetCommandName(27), QStringLiteral("stop_composite_session"));
  EXPECT_EQ(client.GetCommandName(28), QStringLiteral("ping"));
  EXPECT_TRUE(client.GetCommandName(37).isEmpty());
}

}  // namespace

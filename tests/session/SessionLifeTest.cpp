// The session's life cycle on a Qt main thread: construction, connect
// parameters, format changes, media sessions started, refused, stopped and lost,
// requests from listener threads, and a receiver that cannot be made.
#include <gtest/gtest.h>

#include <QStringList>

#include <stdexcept>
#include <thread>

#include "tests/common/LogCapture.h"
#include "tests/session/SessionFixture.h"

using namespace std::chrono_literals;
using test_common::CLogCapture;
using test_common::Drain;
using test_common::Events;
using test_common::WaitFor;

namespace {

// Records the session's signals in the order the main thread sees them.
class CRecorder : public QObject {
 public:
  // Each connection uses the recorder as context object, so its lambdas stop once the recorder is
  // gone. events gets one text per signal, in the order of arrival.
  explicit CRecorder(QStreamSession* s) {
    connect(s, &QStreamSession::cameramanChangeVideoFormat, this,
            [this](uint w, uint h, int enc, uint max, uint min, uint audio, cameraman::SVideoFrameRate rate) {
              // A 360p H.264 change reads format:640x360:1:1500:800:128:30000/1001: the size, the
              // encoding, the two bit rates, the audio value, and the frame rate as time scale
              // over value.
              events << QStringLiteral("format:%1x%2:%3:%4:%5:%6:%7/%8")
                            .arg(w)
                            .arg(h)
                            .arg(enc)
                            .arg(max)
                            .arg(min)
                            .arg(audio)
                            .arg(rate.time_scale)
                            .arg(rate.value);
            });
    connect(s, &QStreamSession::cameramanStartZvtpSession, this, [this] { events << QStringLiteral("start"); });
    connect(s, &QStreamSession::cameramanStopZvtpSession, this, [this] { events << QStringLiteral("stop"); });
    connect(s, &QStreamSession::sessionVideoStarted, this,
            [this](const QString& fw, const QString& sn, qlonglong type, const QString& os) {
              // The two-argument arg fills %1 and %2 at once. So firmware 2.4.1 and serial SN1
              // from StartMedia, with type 0 and the OS from MakeSession, give
              // videoStarted:2.4.1:SN1:0:test os.
              events << QStringLiteral("videoStarted:%1:%2:%3:%4").arg(fw, sn).arg(type).arg(os);
            });
    connect(s, &QStreamSession::sessionVideoStopped, this,
            [this](const QString& fw, const QString& sn, qlonglong, const QString&, qlonglong duration) {
              // Only firmware, serial and duration are kept; the type and OS arguments are ignored
              // here.
              events << QStringLiteral("videoStopped:%1:%2:%3").arg(fw, sn).arg(duration);
            });
    connect(s, &QStreamSession::sessionError, this,
            [this](const QString& name, const QString&) { events << QStringLiteral("error:") + name; });
    connect(s, &QStreamSession::sessionReconnecting, this,
            [this](const QString& name) { events << QStringLiteral("reconnecting:") + name; });
  }
  // Keeps the events with the prefix, in their original order; "video" matches both started and
  // stopped events.
  QStringList Starting(const QString& prefix) const {
    QStringList out;
    for (const QString& e : events)
      if (e.startsWith(prefix)) out << e;
    return out;
  }
  // Without what the control client reports on its own (it finds no server).
  QStringList Requests() const {
    QStringList out;
    for (const QString& e : events)
      if (!e.startsWith(QStringLiteral("error:")) && !e.startsWith(QStringLiteral("reconnecting:"))) out << e;
    return out;
  }
  QStringList events;
};

// Reports a started media session. Its firmware and serial strings reappear in the video events,
// and the last argument is the port.
void StartMedia(QStreamSession& s, ushort zvtpPort = 9) {
  s.On_WebSessionStarted(3, 960000, 9, 77, 0, QStringLiteral("2.4.1"), QStringLiteral("SN1"), 1, 0, 1, 1, 0,
                         zvtpPort);
}

}  // namespace

TEST(SessionLifeTest, UnknownSourceKindThrowsAfterItsLogLine) {
  // The capture starts before the session, so it sees the constructor's log line written before
  // the throw.
  CLogCapture log;
  CCapturingObserver observer;
  SSessionOptions options;
  options.kind = 3;
  try {
    // Kind 3 is expected to throw from the constructor; the result is discarded, and reaching FAIL
    // means no exception came.
    MakeSession(&observer, options);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "NO SUCH SERVICE TYPE");
  }
  // A count of one shows the line was written once and carries the default 480p H.264 options and
  // the localhost address from MakeSession.
  EXPECT_EQ(log.Count("] [QStreamSession::QStreamSession]: 480p h.264 video format, disconnect_all=0. "
                      "local_ip=127.0.0.1"),
            1)
      << log.Text();
}

TEST(SessionLifeTest, ConnectParametersOfAFormatChange) {
  struct SCase {
    bool hevc;
    VideoResolutionType to;
    const char* want;
  };
  // Only the encoding (1 for H.264, 2 for H.265) and the two bit rates vary with the codec; audio
  // 128 and the 30000/1001 rate are the same in every case.
  const SCase cases[] = {
      {false, VideoResolutionType360p, "format:640x360:1:1500:800:128:30000/1001"},
      {true, VideoResolutionType360p, "format:640x360:2:480:480:128:30000/1001"},
      {false, VideoResolutionType1080p, "format:1920x1080:1:6000:6000:128:30000/1001"},
      {true, VideoResolutionType1080p, "format:1920x1080:2:3600:3600:128:30000/1001"},
  };
  for (const SCase& c : cases) {
    // A fresh observer and session for each case keep one case's format event out of the next.
    CCapturingObserver observer;
    SSessionOptions options;
    options.hevc = c.hevc;
    auto session = MakeSession(&observer, options);
    CRecorder recorder(session.get());
    session->ChangeVideoFormat(c.to);
    // The format signal is awaited rather than expected at once, and then exactly one must have
    // arrived.
    ASSERT_TRUE(WaitFor([&] { return !recorder.Starting("format").isEmpty(); }, Events())) << c.want;
    EXPECT_EQ(recorder.Starting("format"), QStringList{QString::fromLatin1(c.want)});
    EXPECT_EQ(session->GetResolutionText(),
              c.to == VideoResolutionType360p ? QStringLiteral("640x360") : QStringLiteral("1920x1080"));
  }
}

TEST(SessionLifeTest, SameSizeChangesNothingButItsLogLine) {
  CLogCapture log;
  CCapturingObserver observer;
  SSessionOptions options;
  options.resolution = VideoResolutionType720p;
  auto session = MakeSession(&observer, options);
  CRecorder recorder(session.get());
  // 7 has no entry of its own: it has the 720p size.
  session->ChangeVideoFormat(VideoResolutionType_count);
  // The log line shows the request was handled. Drain then gives a late format signal 50 ms to
  // show up before the test asserts that none came and that the 720p size is kept.
  ASSERT_TRUE(WaitFor([&] { return log.Count("Switch to unknown video format.") == 1; }, Events()));
  Drain(50ms);
  EXPECT_TRUE(recorder.Starting("format").isEmpty());
  EXPECT_EQ(session->GetResolutionText(), QStringLiteral("1280x720"));
}

TEST(SessionLifeTest, MediaSessionAfterStopIsRefused) {
  CCapturingObserver observer;
  auto session = MakeSession(&observer);
  CRecorder recorder(session.get());
  session->StartStream();
  session->StopStream();
  ASSERT_TRUE(WaitFor([&] { return recorder.events.contains(QStringLiteral("stop")); }, Events()));
  // Cleared so that Requests shows only the answer to the media session that follows the stop.
  recorder.events.clear();
  StartMedia(*session);
  // A media session after StopStream is answered with one more stop request and no videoStarted.
  EXPECT_EQ(recorder.Requests(), QStringList{QStringLiteral("stop")});
  session.reset();
  // Destroying the session reports no stop for a media session that never started.
  EXPECT_TRUE(recorder.Starting("video").isEmpty());
}

TEST(SessionLifeTest, MediaSessionStartReconnectAndEnd) {
  CCapturingObserver observer;
  auto session = MakeSession(&observer);
  CRecorder recorder(session.get());
  session->StartStream();
  // The media session is reported only after the start request has been seen.
  ASSERT_TRUE(WaitFor([&] { return recorder.events.contains(QStringLiteral("start")); }, Events()));
  StartMedia(*session);
  EXPECT_EQ(recorder.Starting("video"), QStringList{QStringLiteral("videoStarted:2.4.1:SN1:0:test os")});
  // A reconnection tears the media down without reporting the video as stopped.
  session->On_CameramanReconnecting(QStringLiteral("dev-1"));
  // Still the single started event: nothing was reported stopped.
  EXPECT_EQ(recorder.Starting("video").size(), 1);
  EXPECT_TRUE(recorder.events.contains(QStringLiteral("reconnecting:dev-1")));
  StartMedia(*session);
  session->On_WebSessionStopped();
  // A regular end reports videoStopped with duration 0.
  EXPECT_EQ(recorder.Starting("video").last(), QStringLiteral("videoStopped:2.4.1:SN1:0"));
  // Destroying the session during a media session reports it stopped.
  StartMedia(*session);
  // Counting first isolates the one stop that the destructor must add.
  const int before = recorder.Starting("videoStopped").size();
  session.reset();
  EXPECT_EQ(recorder.Starting("videoStopped").size(), before + 1);
}

TEST(SessionLifeTest, FormatChangeDuringMediaSessionStopsVideoFirst) {
  CCapturingObserver observer;
  auto session = MakeSession(&observer);
  CRecorder recorder(session.get());
  session->StartStream();
  ASSERT_TRUE(WaitFor([&] { return recorder.events.contains(QStringLiteral("start")); }, Events()));
  StartMedia(*session);
  // Cleared after the media start, so only the effects of the change remain.
  recorder.events.clear();
  session->ChangeVideoFormat(VideoResolutionType720p);
  ASSERT_TRUE(WaitFor([&] { return !recorder.Starting("format").isEmpty(); }, Events()));
  const QStringList requests = recorder.Requests();
  // Exactly two requests, with the video stop ahead of the format change.
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[0], QStringLiteral("videoStopped:2.4.1:SN1:0"));
  EXPECT_TRUE(requests[1].startsWith(QStringLiteral("format:1280x720")));
}

TEST(SessionLifeTest, RequestsFromAListenerThreadKeepTheirOrder) {
  CCapturingObserver observer;
  auto session = MakeSession(&observer);
  CRecorder recorder(session.get());
  // Both requests are made from a thread that runs no Qt event loop.
  std::thread listener([&] {
    session->ChangeVideoFormat(VideoResolutionType1080p);
    session->StartStream();
  });
  listener.join();
  // Nothing ran on the listener thread.
  EXPECT_TRUE(recorder.Requests().isEmpty());
  // They run on the main thread once events are processed, in the order they were made: format
  // first, then start.
  ASSERT_TRUE(WaitFor([&] { return recorder.Requests().size() >= 2; }, Events()));
  EXPECT_TRUE(recorder.Requests()[0].startsWith(QStringLiteral("format:1920x1080")));
  EXPECT_EQ(recorder.Requests()[1], QStringLiteral("start"));
}

TEST(SessionLifeTest, ReceiverThatCannotBeMadeIsAnError) {
  CLogCapture log;
  CCapturingObserver observer;
  SSessionOptions options;
  options.cameraAddress = QHostAddress(QHostAddress::LocalHostIPv6);  // not reachable from an IPv4 socket
  auto session = MakeSession(&observer, options);
  CRecorder recorder(session.get());
  session->StartStream();
  ASSERT_TRUE(WaitFor([&] { return recorder.events.contains(QStringLiteral("start")); }, Events()));
  // With an IPv6 camera address, the media start fails to make its receiver.
  StartMedia(*session);
  // The failure shows up as a session error for dev-1 and one log line naming the receiver, with
  // no videoStarted.
  EXPECT_TRUE(recorder.events.contains(QStringLiteral("error:dev-1")));
  EXPECT_TRUE(recorder.Starting("video").isEmpty());
  EXPECT_EQ(log.Count("[QStreamSession::On_WebSessionStarted]: (dev-1) err=\"CUDPReceiver::"), 1)
      << log.Text();
  session.reset();
  // Nothing was started, so destruction reports no stop either.
  EXPECT_TRUE(recorder.Starting("video").isEmpty());
}

// zuno-probe stream: one whole stream session of the application against a
// source, with what it hands on written out and its statistics texts printed.
#include <QCoreApplication>
#include <QDir>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>

#include "base/MonotonicClock.h"
#include "session/StreamSession.h"
#include "tests/common/CommandLine.h"
#include "tests/peer/QuitOnSignal.h"
#include "tests/probe/ProbeEvents.h"
#include "tests/probe/ProbeModes.h"
#include "tests/probe/ProbeSource.h"
#include "tests/probe/ProbeStreamOutput.h"
#include "tests/probe/ProbeText.h"

namespace probe {
namespace {

// The head and tail surround kSourceOptionsUsage; Parse joins all three into one help text.
const char kUsageHead[] =
    "Usage: zuno-probe stream (--port N [--host A] [--kind K] | --name N) --out DIR [options]\n"
    "Runs one stream session of the application against a source: control client,\n"
    "ZVTP receiver, clock sync and decoders. Writes into DIR each decoded picture as\n"
    "packed NV12 (luma rows, then interleaved Cb/Cr rows), or every Nth one as PNG,\n"
    "and the stereo audio blocks one after another as audio.wav (32-bit float,\n"
    "48 kHz). Prints one line per event:\n"
    "  connecting kind=<kind> address=<address> port=<port>\n"
    "  authorize code=<error code> text=\"<error text>\"\n"
    "  connected | reconnecting | disconnected | should_disconnect\n"
    "  error text=\"<text>\"\n"
    "  session started firmware_version=\"<version>\" serial_number=\"<number>\"\n"
    "  picture n=<number> width=<w> height=<h> media_time=<960 kHz ticks>\n"
    "          host_ns=<host time, latency included> [file=<name>]\n"
    "  audio position=<48 kHz samples> host_ticks=<host ticks> channels=<n> file=audio.wav\n"
    "                                   (the first block only)\n"
    "  statistics <video|audio|sync>    once a second, the session's newest text,\n"
    "    <line of the text>             each line indented\n"
    "  session stopped duration_sec=<seconds>\n"
    "  error kind=<kind> code=<DNS-SD error>   discovery cannot browse (--name)\n"
    "A file that cannot be written shows as not_written=<name>. Ends with status 0\n"
    "after the session stopped, 1 when the password was refused or the client gave up.\n"
    "\n";
const char kUsageTail[] =
    "  --out DIR         folder the pictures and audio.wav go to (made if missing)\n"
    "  --png-every N     write only every Nth picture, as PNG (BT.709 colours);\n"
    "                    0 for every picture as NV12 (default 0)\n"
    "  --resolution R    360p, 480p, 540p, 720p, 1080p or 2160p asked (default 1080p)\n"
    "  --codec C         h264 or hevc asked (default h264)\n"
    "  --latency-ms N    the session's latency (default 200)\n"
    "  --duration-ms N   stop the media session after this long, 0 to keep it until\n"
    "                    interrupted (default 0)\n"
    "  --pictures N      stop the media session once N pictures are written, 0 for\n"
    "                    no such limit (default 0)\n"
    "  --help            this text\n";

// The defaults match the usage text: every picture as NV12, 1080p, h264, 200 ms latency, and no
// time or picture limit.
struct SOptions {
  SProbeSource source;
  QString out;
  int pngEvery = 0;
  VideoResolutionType resolution = VideoResolutionType1080p;
  bool hevc = false;
  int latencyMs = 200;
  int durationMs = 0;
  int pictures = 0;
};

SOptions Parse(int argc, char** argv) {
  SOptions o;
  // The joined text lives in this local for as long as `line`, which is given its c_str, is used.
  const std::string usage = std::string(kUsageHead) + kSourceOptionsUsage + kUsageTail;
  test_common::CCommandLine line("zuno-probe stream", usage.c_str(), argc, argv);
  line.Each([&](const std::string& a, const char* v) {
    // Source options are tried first; anything else falls through to this mode's own options.
    if (TakeSourceOption(line, a, v, o.source)) return true;
    if (a == "--out") {
      o.out = QString::fromUtf8(v);
    } else if (a == "--png-every") {
      // 0 keeps writing every picture as NV12.
      o.pngEvery = static_cast<int>(line.Number(v, a, 0, 1e9));
    } else if (a == "--resolution") {
      // None serves as "not found": each resolution from 360p up to _count is compared by name,
      // e.g. "720p" picks the one named "720p", and no match fails.
      o.resolution = VideoResolutionTypeNone;
      for (uint32_t r = VideoResolutionType360p; r < VideoResolutionType_count; ++r)
        if (QStreamSession::ResolutionName(VideoResolutionType(r)) == QLatin1String(v)) o.resolution = VideoResolutionType(r);
      if (o.resolution == VideoResolutionTypeNone) line.Fail(std::string("unknown resolution ") + v);
    } else if (a == "--codec") {
      // Only "hevc" sets hevc; "h264" leaves it false, and any other value fails.
      o.hevc = std::string(v) == "hevc";
      if (!o.hevc && std::string(v) != "h264") line.Fail(std::string("unknown codec ") + v);
    } else if (a == "--latency-ms") {
      o.latencyMs = static_cast<int>(line.Number(v, a, 0, 60000));
    } else if (a == "--duration-ms") {
      // The 2e9 upper bound still fits an int, so the cast cannot overflow.
      o.durationMs = static_cast<int>(line.Number(v, a, 0, 2e9));
    } else if (a == "--pictures") {
      o.pictures = static_cast<int>(line.Number(v, a, 0, 2e9));
    } else {
      // False hands an unknown option back to CCommandLine.
      return false;
    }
    return true;
  });
  RequireSource(line, o.source);
  // Pictures and audio.wav have nowhere to go without --out.
  if (o.out.isEmpty()) line.Fail("give --out");
  return o;
}

// The session's newest statistics texts, printed once a second when new.
class CStatisticsPrinter : public QObject {
 public:
  // No parent: CStream's unique_ptr owns it, and its connections use it as context, so they go
  // with it.
  explicit CStatisticsPrinter(QStreamSession* session) {
    QObject::connect(session, &QStreamSession::sessionVideoStats, this,
                     [this](const QString&, const QString& text) { m_Texts[0] = text; });
    QObject::connect(session, &QStreamSession::sessionAudioStats, this,
                     [this](const QString&, const QString& text) { m_Texts[1] = text; });
    QObject::connect(session, &QStreamSession::sessionSyncStats, this,
                     [this](const QString&, const QString& text) { m_Texts[2] = text; });
    // The only timer this object starts, so timerEvent needs no id check.
    startTimer(1000);
  }

 protected:
  void timerEvent(QTimerEvent*) override {
    static const char* const kKinds[] = {"video", "audio", "sync"};
    for (int k = 0; k < 3; ++k) {
      // A kind with no new text since the last tick is skipped; several texts within one second
      // print only the newest.
      if (m_Texts[k].isEmpty()) continue;
      QString block = QStringLiteral("statistics ") + QLatin1String(kKinds[k]);
      // Each non-empty line is indented two spaces under its header, and the block is printed as
      // one line so it stays together.
      for (const QString& line : m_Texts[k].split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        block += QStringLiteral("\n  ") + line;
      PrintLine(block);
      // Cleared so an unchanged text is not printed again.
      m_Texts[k].clear();
    }
  }

 private:
  // The index order matches kKinds in timerEvent.
  QString m_Texts[3];  // video, audio, clock sync
};

// The session and what reports on it, made once the source is known.
class CStream {
 public:
  CStream(const SOptions& options, CProbeStreamOutput* output) : m_Options(options), m_Output(output) {}

  void Start(int kind, const QHostAddress& address, quint16 port, const QHostAddress& local);
  // Stops the media session on the main thread, whichever thread asks.
  void Stop();

 private:
  void Watch(QStreamSession* session);

  // Options are copied, so the Parse result need not outlive CStream.
  const SOptions m_Options;
  CProbeStreamOutput* const m_Output;
  QObject m_Context;  // main-thread receiver of the session's signals
  // Null until Start runs, which happens once the source is known.
  std::unique_ptr<QStreamSession> m_Session;
  std::unique_ptr<CStatisticsPrinter> m_Statistics;
  // Set on the first connection, so StartStream is called only once.
  bool m_StreamAsked = false;
  // Set only when this program asks the session to stop, so only such a stop ends the run with
  // status 0.
  bool m_Stopping = false;
};

void CStream::Start(int kind, const QHostAddress& address, quint16 port, const QHostAddress& local) {
  // The session gets the output that receives decoded pictures and audio, the monotonic clock's
  // current time in ns, the discovered kind, the latency, the password and the requested codec.
  m_Session = std::make_unique<QStreamSession>(
      QStringLiteral("zuno-probe"), address, port, local, m_Options.resolution, m_Output,
      int64_t(CMonotonicClock().NowNs()), kind, 0, QString(), m_Options.latencyMs, m_Options.source.password, false,
      m_Options.hevc, nullptr);
  Watch(m_Session.get());
  // Made after the session, because its connections need the session to exist.
  m_Statistics = std::make_unique<CStatisticsPrinter>(m_Session.get());
}

void CStream::Watch(QStreamSession* session) {
  QObject* context = &m_Context;
  QObject::connect(session, &QStreamSession::sessionAuthorized, context,
                   [](const QString&, int code, const QString& text, const QString&) { PrintAuthorize(code, text); });
  // The captured session pointer stays valid while m_Session holds it.
  QObject::connect(session, &QStreamSession::sessionConnected, context, [this, session] {
    PrintLine(QStringLiteral("connected"));
    // Asked once: the session asks again by itself after a reconnection.
    if (!m_StreamAsked) session->StartStream();
    m_StreamAsked = true;
  });
  QObject::connect(session, &QStreamSession::sessionReconnecting, context,
                   [] { PrintLine(QStringLiteral("reconnecting")); });
  QObject::connect(session, &QStreamSession::sessionError, context,
                   [](const QString&, const QString& text) { PrintControlError(text); });
  // The session does not come back by itself after these.
  QObject::connect(session, &QStreamSession::sessionDisconnected, context,
                   [] { PrintGivenUp(QStringLiteral("disconnected")); });
  QObject::connect(session, &QStreamSession::sessionShouldDisconnect, context,
                   [] { PrintGivenUp(QStringLiteral("should_disconnect")); });
  QObject::connect(session, &QStreamSession::sessionVideoStarted, context,
                   [this](const QString& firmware, const QString& serial, qlonglong, const QString&) {
                     PrintLine(QStringLiteral("session started firmware_version=%1 serial_number=%2")
                                   .arg(Quoted(firmware), Quoted(serial)));
                     // With no duration, the session runs until the picture limit, the client
                     // giving up, or an interrupt.
                     if (m_Options.durationMs == 0) return;
                     // The timer is started at session start, so connecting time is not counted;
                     // with m_Context as its context, it is dropped if CStream goes first.
                     QTimer::singleShot(m_Options.durationMs, &m_Context, [this] { Stop(); });
                   });
  QObject::connect(session, &QStreamSession::sessionVideoStopped, context,
                   [this](const QString&, const QString&, qlonglong, const QString&, qlonglong duration) {
                     PrintLine(QStringLiteral("session stopped duration_sec=%1").arg(duration));
                     // A stop this program did not ask for is printed, but the run goes on.
                     if (m_Stopping) QCoreApplication::exit(0);
                   });
}

void CStream::Stop() {
  // Queued onto m_Context's thread, so a call from a decoder thread (as through WhenWritten) still
  // sets m_Stopping and calls StopStream on the main thread.
  QMetaObject::invokeMethod(
      &m_Context,
      [this] {
        // The duration timer and the picture limit can both ask; only the first one acts.
        if (m_Stopping) return;
        m_Stopping = true;
        m_Session->StopStream();
      },
      Qt::QueuedConnection);
}

}  // namespace

int RunStream(int argc, char** argv) {
  const SOptions o = Parse(argc, argv);
  QCoreApplication app(argc, argv);
  // mkpath also succeeds when DIR already exists.
  if (!QDir().mkpath(o.out)) {
    std::fprintf(stderr, "zuno-probe stream: cannot make %s\n", qPrintable(o.out));
    return 1;
  }
  peer::QuitOnSignal();
  // Made first, gone last: the session's decoders call it until the session goes.
  CProbeStreamOutput output(o.out, o.pngEvery);
  // Made after `output` and so destroyed before it, keeping the session's decoders off a destroyed
  // output.
  CStream stream(o, &output);
  // After N pictures are written the media session is stopped, and sessionVideoStopped then ends
  // the run with 0.
  if (o.pictures > 0) output.WhenWritten(uint64_t(o.pictures), [&stream] { stream.Stop(); });
  // Held until exec returns, so a search by --name keeps browsing; without a name this is null and
  // Start runs here, before the loop.
  const auto discovery = FindSource(o.source, [&](int kind, const QHostAddress& address, quint16 port,
                                                  const QHostAddress& local) {
    stream.Start(kind, address, port, local);
  });
  // The status is 0 from a stop this program asked for, or 1 from a refused password or a client
  // that gave up.
  return app.exec();
}

}  // namespace probe

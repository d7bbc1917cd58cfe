// zuno-probe connect: the application's control client against one source, with
// every event it reports printed.
#include <QCoreApplication>
#include <QHostAddress>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <string>

#include "cameraman/CameramanClients.h"
#include "cameraman/CameramanProtocol.h"
#include "tests/common/CommandLine.h"
#include "tests/peer/QuitOnSignal.h"
#include "tests/probe/ProbeEvents.h"
#include "tests/probe/ProbeModes.h"
#include "tests/probe/ProbeSource.h"
#include "tests/probe/ProbeText.h"

namespace probe {
namespace {

using cameraman::CCameramanClient;

const char kUsageHead[] =
    "Usage: zuno-probe connect (--port N [--host A] [--kind K] | --name N) [options]\n"
    "Connects the application's control client to a source, authorizes, starts a\n"
    "media session (1920x1080 H.264 asked) and prints one line per event:\n"
    "  connecting kind=<kind> address=<address> port=<port>\n"
    "  command <name>                   each control command the client sends\n"
    "  authorize code=<error code> text=\"<error text>\"\n"
    "  connected | reconnecting | disconnected | should_disconnect\n"
    "  error text=\"<text>\"\n"
    "  session started <the session parameters the source returned>\n"
    "  session stopped\n"
    "  error kind=<kind> code=<DNS-SD error>   discovery cannot browse (--name)\n"
    "Ends with status 0 after the session stopped, 1 when the password was refused\n"
    "or the client gave up.\n"
    "\n";
const char kUsageTail[] =
    "  --duration-ms N   stop the media session after this long, 0 to keep it until\n"
    "                    interrupted (default 0)\n"
    "  --help            this text\n";

struct SOptions {
  SProbeSource source;
  int durationMs = 0;
};

SOptions Parse(int argc, char** argv) {
  SOptions o;
  // The source-selection options text is shared with other modes and goes between this mode's head
  // and its own options.
  const std::string usage = std::string(kUsageHead) + kSourceOptionsUsage + kUsageTail;
  test_common::CCommandLine line("zuno-probe connect", usage.c_str(), argc, argv);
  // Returning false leaves an argument to CCommandLine as one this mode does not take.
  line.Each([&](const std::string& a, const char* v) {
    if (TakeSourceOption(line, a, v, o.source)) return true;
    // Accepted range is 0 to 2e9 milliseconds, so the value fits the int field.
    if (a == "--duration-ms") o.durationMs = static_cast<int>(line.Number(v, a, 0, 2e9));
    else return false;
    return true;
  });
  // Parsing stops here unless --port or --name picked a source.
  RequireSource(line, o.source);
  return o;
}

// The client on its own "Cameraman thread", as a stream session runs it.
class CConnection {
 public:
  explicit CConnection(const SOptions& options) : m_Options(options) {}
  // Without a client, Start never ran and the thread was never started, so there is nothing to
  // stop.
  ~CConnection() {
    if (!m_Client) return;
    // Ending the thread runs the client's leave sequence.
    m_Thread.quit();
    // Waiting here matters because m_Client is declared after m_Thread and is destroyed first; the
    // client must only be deleted once its thread has ended.
    m_Thread.wait();
  }

  void Start(int kind, const QHostAddress& address, quint16 port);

 private:
  void Watch(CCameramanClient* client);

  const SOptions m_Options;
  // Lambdas connected with this context run on the main thread, and the connections end when the
  // CConnection is destroyed.
  QObject m_Context;  // main-thread receiver of the client's signals
  QThread m_Thread;
  std::unique_ptr<CCameramanClient> m_Client;
  // Set when the duration timer fires; afterwards a new connection no longer starts a session and
  // a stopped session ends the program.
  bool m_Stopping = false;
};

void CConnection::Start(int kind, const QHostAddress& address, quint16 port) {
  // A fresh identifier is made for every Start.
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString app = QStringLiteral("zuno-probe");
  const QString version = QStringLiteral("1");
  // Kind 0 and 1 pick their own client class; every other value falls through to the third.
  switch (kind) {
    case 0:
      m_Client = std::make_unique<cameraman::CZunoCameramanClient>(address, port, app, id, app, version, nullptr);
      break;
    case 1:
      m_Client = std::make_unique<cameraman::CPolyloomCameramanClient>(address, port, app, id, app, version, nullptr);
      break;
    default:
      m_Client = std::make_unique<cameraman::COstrelCameramanClient>(address, port, app, id, app, version, nullptr);
      break;
  }
  CCameramanClient* client = m_Client.get();
  // Connections are made while the client still belongs to the main thread and before the thread
  // starts, so no early signal is missed.
  Watch(client);
  m_Thread.setObjectName(QStringLiteral("Cameraman thread"));
  // The client must live on the thread before it starts, so On_Process runs there.
  client->moveToThread(&m_Thread);
  QObject::connect(&m_Thread, &QThread::started, client, &CCameramanClient::On_Process);
  // finished is emitted from the ending thread, so the direct connection runs On_Finished on the
  // Cameraman thread itself, before wait in the destructor returns.
  QObject::connect(&m_Thread, &QThread::finished, client, &CCameramanClient::On_Finished, Qt::DirectConnection);
  m_Thread.start();
  // Copied so the queued lambda holds its own password rather than reading m_Options across
  // threads.
  const QString password = m_Options.source.password;
  // Queued, so the connect request runs on the Cameraman thread's event loop rather than on the
  // caller's thread.
  QMetaObject::invokeMethod(
      client,
      [client, password] {
        // 1920 by 1080 at 30000/1001 frames per second is the media session the usage text says is
        // asked for.
        client->On_StartConnectCamera(password, 1920, 1080, 1, 8000, 2000, 128, cameraman::SVideoFrameRate{30000, 1001},
                                      false);
      },
      Qt::QueuedConnection);
}

void CConnection::Watch(CCameramanClient* client) {
  QObject* context = &m_Context;
  QObject::connect(client, &CCameramanClient::sendCameraCommand, context,
                   [client](uint code) { PrintLine(QStringLiteral("command ") + client->GetCommandName(code)); });
  QObject::connect(client, &CCameramanClient::cameraAutorizeFinished, context,
                   [](int code, const QString& text, const QString&) { PrintAuthorize(code, text); });
  // Runs on every connected signal, so a session is started again after each reconnect unless the
  // run is already stopping.
  QObject::connect(client, &CCameramanClient::cameraConnected, context, [this, client] {
    PrintLine(QStringLiteral("connected"));
    if (!m_Stopping) QMetaObject::invokeMethod(client, "On_StartZvtpSession", Qt::QueuedConnection);
  });
  QObject::connect(client, &CCameramanClient::cameraReconnecting, context,
                   [] { PrintLine(QStringLiteral("reconnecting")); });
  QObject::connect(client, &CCameramanClient::cameraError, context,
                   [](const QString&, const QString& text) { PrintControlError(text); });
  // The client does not come back by itself after these.
  QObject::connect(client, &CCameramanClient::cameraDisconnected, context,
                   [] { PrintGivenUp(QStringLiteral("disconnected")); });
  QObject::connect(client, &CCameramanClient::cameraShouldDisconnect, context,
                   [] { PrintGivenUp(QStringLiteral("should_disconnect")); });
  QObject::connect(
      client, &CCameramanClient::webSessionStarted, context,
      [this, client](int protocol_version, qulonglong sync_timescale, ushort sync_port, uint sync_session_id,
                     int streaming_interface, const QString& firmware_version, const QString& serial_number,
                     int streaming, int recording, int camera_type, int enc_type, qulonglong features,
                     ushort zvtp_port) {
        // Each arg fills the lowest remaining placeholder; the two-string arg fills %6 and %7
        // together.
        PrintLine(QStringLiteral("session started protocol_version=%1 sync_timescale=%2 sync_port=%3 "
                                 "sync_session_id=%4 streaming_interface=%5 firmware_version=%6 serial_number=%7 "
                                 "streaming=%8 recording=%9")
                      .arg(protocol_version)
                      .arg(sync_timescale)
                      .arg(sync_port)
                      .arg(sync_session_id)
                      .arg(streaming_interface)
                      .arg(Quoted(firmware_version), Quoted(serial_number))
                      .arg(streaming)
                      .arg(recording) +
                  QStringLiteral(" camera_type=%1 model=%2 enc_type=%3 encoder=%4 features=%5 zvtp_port=%6")
                      .arg(camera_type)
                      .arg(Quoted(cameraman::GetCameraTypeName(uint32_t(camera_type))))
                      .arg(enc_type)
                      .arg(Quoted(cameraman::GetEncoderTypeName(uint32_t(enc_type))))
                      .arg(features)
                      .arg(zvtp_port));
        // A duration of 0 keeps the session until the program is interrupted.
        if (m_Options.durationMs == 0) return;
        // The timer is tied to m_Context, so it is dropped if the connection is destroyed first.
        QTimer::singleShot(m_Options.durationMs, &m_Context, [this, client] {
          m_Stopping = true;
          QMetaObject::invokeMethod(client, "On_StopZvtpSession", Qt::QueuedConnection);
        });
      });
  QObject::connect(client, &CCameramanClient::webSessionStopped, context, [this] {
    PrintLine(QStringLiteral("session stopped"));
    // A stop the probe did not ask for is printed but does not end the run.
    if (m_Stopping) QCoreApplication::exit(0);
  });
}

}  // namespace

int RunConnect(int argc, char** argv) {
  // Options are parsed before the Qt application object exists.
  const SOptions o = Parse(argc, argv);
  QCoreApplication app(argc, argv);
  peer::QuitOnSignal();
  // Declared before discovery, so discovery is destroyed first and its callback never reaches a
  // destroyed connection.
  CConnection connection(o);
  // The discovery object is kept for the whole run; each source it reports is handed to Start.
  const auto discovery = FindSource(o.source, [&](int kind, const QHostAddress& address, quint16 port,
                                                  const QHostAddress&) { connection.Start(kind, address, port); });
  return app.exec();
}

}  // namespace probe

/*
 * Runs a TLS control server for tests. CServer hands each accepted descriptor to OnConnection,
 * which wraps it in a QSslSocket and starts server-side TLS 1.2 with the self-signed certificate.
 * Once a socket is encrypted, OnReadyRead collects its bytes in a per-socket buffer and cuts them
 * into frames. Each frame holds an 8-byte header followed by a JSON payload. Handle records each
 * payload, emits commandReceived, and builds a reply; Answer adds the result fields and applies
 * any queued patch. Some commands are then followed by a notification or a media-session signal.
 * m_Sockets and m_Buffers are kept in step: a socket leaves both when it disconnects or is
 * dropped.
 */
#include "tests/peer/cman_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QSslSocket>

#include "base/ByteReader.h"
#include "tests/peer/cman_cert.h"

namespace peer {

// Overrides incomingConnection so that QTcpServer never builds a plain socket of its own; the raw
// descriptor goes straight to OnConnection to become a QSslSocket.
class CCmanServer::CServer : public QTcpServer {
 public:
  explicit CServer(CCmanServer* owner) : QTcpServer(owner), m_Owner(owner) {}

 protected:
  void incomingConnection(qintptr descriptor) override { m_Owner->OnConnection(descriptor); }

 private:
  CCmanServer* m_Owner;
};

CCmanServer::CCmanServer(const SCmanPeerConfig& config, QObject* parent) : QObject(parent), m_Config(config) {
  // The result is not checked here; Listen refuses to start while the certificate is null.
  MakeSelfSignedCertificate(m_Certificate, m_Key);
}

CCmanServer::~CCmanServer() { DropConnections(); }

bool CCmanServer::Listen(quint16 port, const QHostAddress& address) {
  if (m_Certificate.isNull()) return false;
  delete m_Server;
  m_Server = new CServer(this);
  if (!m_Server->listen(address, port)) return false;
  m_Address = address;
  // Stores the port actually bound, so that with port 0 Restart later reuses the one the system
  // picked.
  m_Port = m_Server->serverPort();
  return true;
}

bool CCmanServer::Restart() {
  DropConnections();
  // The old server is deleted before listening again so that the same port is free to bind.
  delete m_Server;
  m_Server = nullptr;
  return Listen(m_Port, m_Address);
}

void CCmanServer::DropConnections() {
  // Works on a copy and clears the members first: abort can emit disconnected, and the list must
  // not change under the loop. disconnect(this) also drops the lambdas connected in OnConnection.
  // deleteLater is used because this may run inside one of the socket's own signals.
  const QList<QSslSocket*> sockets = m_Sockets;
  m_Sockets.clear();
  m_Buffers.clear();
  for (QSslSocket* s : sockets) {
    s->disconnect(this);
    s->abort();
    s->deleteLater();
  }
}

void CCmanServer::OnConnection(qintptr descriptor) {
  auto* socket = new QSslSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  m_Sockets.append(socket);
  // Counts every completed handshake. The count is never lowered on disconnect, so it is a running
  // total.
  connect(socket, &QSslSocket::encrypted, this, [this] { ++m_Encrypted; });
  // Bytes that arrive before the handshake completes are left unread here; they are read on the
  // next readyRead after encryption.
  connect(socket, &QIODevice::readyRead, this, [this, socket] {
    if (socket->isEncrypted()) OnReadyRead(socket);
  });
  connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
    m_Sockets.removeAll(socket);
    m_Buffers.remove(socket);
    socket->deleteLater();
  });
  // With the stall set, the TCP connection is kept but TLS never starts, so the client's handshake
  // waits forever and its data is never read.
  if (m_HandshakeStall) return;
  QSslConfiguration tls = socket->sslConfiguration();
  tls.setProtocol(QSsl::TlsV1_2);
  tls.setLocalCertificate(m_Certificate);
  tls.setPrivateKey(m_Key);
  // The client is not asked for a certificate, so any client can connect without one.
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  socket->setSslConfiguration(tls);
  socket->startServerEncryption();
}

// The header is the 4 ASCII bytes followed by the payload length, most significant byte first. For
// example, the 2-byte payload "{}" gives "CMAN", 00 00 00 02, "{}": 10 bytes in total.
QByteArray CCmanServer::Frame(const QByteArray& payload) {
  QByteArray frame("CMAN");
  const quint32 n = quint32(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame.append(char((n >> shift) & 0xFF));
  return frame + payload;
}

void CCmanServer::OnReadyRead(QSslSocket* socket) {
  // The buffer keeps a partial frame between readyRead calls, so frames split across TCP segments
  // are joined.
  QByteArray& buffer = m_Buffers[socket];
  buffer.append(socket->readAll());
  for (;;) {
    // The reader is rebuilt each pass over what is left of the buffer, so every pass starts at the
    // next frame's header.
    base::CByteReader reader(buffer.constData(), size_t(buffer.size()));
    const quint32 magic = reader.U32();
    const quint32 length = reader.U32();
    // Fewer than 8 bytes are buffered: wait for more.
    if (!reader.ok()) return;
    if (magic != 0x434D414Eu) {  // not "CMAN": a client we cannot talk to
      buffer.clear();
      socket->abort();
      return;
    }
    const uint8_t* payload = reader.Take(length);
    // The payload is not complete yet: the header stays in the buffer and is read again next time.
    if (!payload) return;
    const QByteArray text(reinterpret_cast<const char*>(payload), int(length));
    // Removes exactly one frame (the 8-byte header plus its payload) before handling it, so any
    // bytes that follow stay for the next pass.
    buffer.remove(0, int(8 + length));
    Handle(socket, text);
    // Handle, or a slot on commandReceived, may drop this socket, which also removes its buffer.
    // The loop stops before touching the reference to that buffer again.
    if (!m_Sockets.contains(socket)) return;
  }
}

QStringList CCmanServer::ReceivedCommands() const {
  QStringList names;
  // A payload that is not a JSON object yields an empty name, so the list keeps one entry per
  // received payload.
  for (const QByteArray& payload : m_Received)
    names.append(QJsonDocument::fromJson(payload).object().value(QStringLiteral("command")).toString());
  return names;
}

int CCmanServer::CountReceived(const QString& command) const { return ReceivedCommands().count(command); }

void CCmanServer::PatchNext(const QString& command, const SCmanAnswerPatch& patch) {
  m_Patches[command].append(patch);
}

void CCmanServer::Write(QSslSocket* socket, const QJsonObject& message) {
  socket->write(Frame(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void CCmanServer::SendRaw(const QByteArray& bytes) {
  for (QSslSocket* s : m_Sockets)
    if (s->isEncrypted()) s->write(bytes);
}

void CCmanServer::SendMessage(const QJsonObject& message) {
  for (QSslSocket* s : m_Sockets)
    if (s->isEncrypted()) Write(s, message);
}

bool CCmanServer::Answer(QSslSocket* socket, const QString& command, QJsonObject answer) {
  // Starts from a success answer: result true, error_code 0, and an empty error_description.
  answer.insert(QStringLiteral("command"), command + QStringLiteral("_result"));
  answer.insert(QStringLiteral("result"), true);
  answer.insert(QStringLiteral("error_code"), 0);
  answer.insert(QStringLiteral("error_description"), QString());
  auto patches = m_Patches.find(command);
  // Patches for a command are used in the order they were queued, one per answer; commands that
  // have no patch keep the default.
  if (patches != m_Patches.end() && !patches->isEmpty()) {
    const SCmanAnswerPatch patch = patches->takeFirst();
    answer.insert(QStringLiteral("result"), patch.result);
    answer.insert(QStringLiteral("error_code"), patch.error_code);
    answer.insert(QStringLiteral("error_description"), patch.description);
    if (!patch.has_description) answer.remove(QStringLiteral("error_description"));
    // Extra members are applied after the standard ones, so they can overwrite result, error_code
    // or even command.
    for (auto it = patch.extra.begin(); it != patch.extra.end(); ++it) answer.insert(it.key(), it.value());
    // Removal comes last, so any member can be dropped, including ones just set by extra.
    for (const QString& member : patch.remove) answer.remove(member);
  }
  Write(socket, answer);
  // Read after patching: a patch with result false, or one that removes "result", makes this
  // false, and Handle then skips the follow-up message or signal.
  return answer.value(QStringLiteral("result")).toBool();
}

void CCmanServer::Handle(QSslSocket* socket, const QByteArray& payload) {
  // Every payload is recorded and announced, even while silent and even when it is not valid JSON.
  m_Received.append(payload);
  const QJsonObject message = QJsonDocument::fromJson(payload).object();
  const QString command = message.value(QStringLiteral("command")).toString();
  emit commandReceived(command, payload);
  if (m_Silent || (m_PingSilent && command == QLatin1String("ping"))) return;

  QJsonObject answer;
  if (command == QLatin1String("authorize")) {
    // A wrong password gets this fixed refusal directly, without using Answer, so a patch queued
    // for authorize stays queued.
    if (!m_Config.password.isEmpty() && message.value(QStringLiteral("password")).toString() != m_Config.password) {
      Write(socket, QJsonObject{{QStringLiteral("command"), QStringLiteral("authorize_result")},
                                {QStringLiteral("result"), false},
                                {QStringLiteral("error_code"), 2},
                                {QStringLiteral("error_description"), QStringLiteral("Incorrect password")}});
      return;
    }
    if (m_Config.kind == ECmanKind::Zuno) answer.insert(QStringLiteral("protocol_version"), 3);
  } else if (command == QLatin1String("get_settings")) {
    switch (m_Config.kind) {
      case ECmanKind::Zuno:
        answer.insert(QStringLiteral("streaming_interface"), 1);
        answer.insert(QStringLiteral("firmware_version"), m_Config.firmware_version);
        answer.insert(QStringLiteral("serial_number"), m_Config.serial_number);
        answer.insert(QStringLiteral("streaming"), 0);
        answer.insert(QStringLiteral("recording"), false);
        answer.insert(QStringLiteral("frame_rate"),
                      QJsonObject{{QStringLiteral("value"), 1001}, {QStringLiteral("time_scale"), 30000}});
        answer.insert(QStringLiteral("features"), QJsonArray{7});
        answer.insert(QStringLiteral("uvc_mode"), m_Config.uvc_mode);
        answer.insert(QStringLiteral("ndi_mode"), m_Config.ndi_mode);
        answer.insert(QStringLiteral("srt_mode"), m_Config.srt_mode);
        break;
      case ECmanKind::Polyloom:
        answer.insert(QStringLiteral("polyloom_id"), QStringLiteral("pl-1"));
        answer.insert(QStringLiteral("polyloom_name"), QStringLiteral("Studio"));
        answer.insert(QStringLiteral("polyloom_version"), m_Config.firmware_version);
        break;
      case ECmanKind::Ostrel:
        answer.insert(QStringLiteral("broadcaster_id"), QStringLiteral("os-1"));
        answer.insert(QStringLiteral("broadcaster_name"), QStringLiteral("Desk"));
        answer.insert(QStringLiteral("broadcaster_version"), m_Config.firmware_version);
        break;
    }
  } else if (command == QLatin1String("start_web_session") || command == QLatin1String("start_composite_session")) {
    // Negative ports are left out of the answer, but mediaSessionStarted below still passes them
    // on.
    answer.insert(QStringLiteral("sync_timescale"), double(m_Config.sync_timescale));
    if (m_Config.sync_camera_port >= 0) answer.insert(QStringLiteral("sync_camera_port"), m_Config.sync_camera_port);
    if (m_Config.zvtp_pgm_port >= 0) answer.insert(QStringLiteral("zvtp_pgm_port"), m_Config.zvtp_pgm_port);
  }

  if (command == QLatin1String("set_settings")) {
    // The modes named in the command are switched off, then reported.
    if (message.contains(QStringLiteral("uvc_mode"))) m_Config.uvc_mode = false;
    if (message.contains(QStringLiteral("ndi_mode"))) m_Config.ndi_mode = false;
    if (message.contains(QStringLiteral("srt_mode"))) m_Config.srt_mode = false;
  }
  const bool ok = Answer(socket, command, answer);
  // The socket may be gone once Answer has written, so no follow-up is sent to it then.
  if (!ok || !m_Sockets.contains(socket)) return;

  if (command == QLatin1String("set_settings")) {
    Write(socket, QJsonObject{{QStringLiteral("command"), QStringLiteral("settings_updated_notification")},
                              {QStringLiteral("uvc_mode"), m_Config.uvc_mode},
                              {QStringLiteral("ndi_mode"), m_Config.ndi_mode},
                              {QStringLiteral("srt_mode"), m_Config.srt_mode}});
  } else if (command == QLatin1String("disconnect_other_clients")) {
    Write(socket, QJsonObject{{QStringLiteral("command"), QStringLiteral("other_clients_disconnected_notification")}});
  } else if (command == QLatin1String("start_web_session") || command == QLatin1String("start_composite_session")) {
    // The session id is read as a JSON number and cut to 32 bits.
    emit mediaSessionStarted(quint32(message.value(QStringLiteral("sync_session_id")).toDouble()),
                             m_Config.sync_camera_port, m_Config.zvtp_pgm_port);
  } else if (command == QLatin1String("stop_web_session") || command == QLatin1String("stop_composite_session")) {
    emit mediaSessionStopped();
  }
}

}  // namespace peer

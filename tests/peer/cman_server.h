#pragma once
// TLS "CMAN" control server of the simulated camera. Answers the control commands of
// one source kind (camera, multi-camera application, broadcaster) on one address, with a
// password when one is set and with scriptable answers and faults. Lives on the thread
// that creates it; tests run it on the main thread's event loop.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>

class QSslSocket;

namespace peer {

enum class ECmanKind { Zuno = 0, Polyloom = 1, Ostrel = 2 };

struct SCmanPeerConfig {
  ECmanKind kind = ECmanKind::Zuno;
  QString password;  // empty: every password is taken
  QString serial_number = QStringLiteral("ZU001A0042");
  QString firmware_version = QStringLiteral("2.4.1");
  bool uvc_mode = false;
  bool ndi_mode = false;
  bool srt_mode = false;
  // Ports returned with the media-session start; a negative value leaves the member out.
  qint64 sync_camera_port = 9013;
  qint64 zvtp_pgm_port = 9014;
  quint64 sync_timescale = 960000;
};

// Changes one answer: "result", "error_code", "error_description" (left out when
// `has_description` is false), extra members set, members removed.
struct SCmanAnswerPatch {
  bool result = false;
  int error_code = 0;
  QString description;
  bool has_description = true;
  QJsonObject extra;
  QStringList remove;
};

class CCmanServer : public QObject {
  Q_OBJECT

 public:
  explicit CCmanServer(const SCmanPeerConfig& config, QObject* parent = nullptr);
  ~CCmanServer() override;

  // Listens on `address` (`port` 0: a free port). False on failure.
  bool Listen(quint16 port = 0, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
  quint16 Port() const { return m_Port; }
  SCmanPeerConfig& Config() { return m_Config; }

  // The next answer to `command` (a command name as received) carries the patch.
  void PatchNext(const QString& command, const SCmanAnswerPatch& patch);
  // Answers nothing at all / no ping while set.
  void SetSilent(bool silent) { m_Silent = silent; }
  void SetPingSilent(bool silent) { m_PingSilent = silent; }
  // Takes TCP connections but never starts TLS while set.
  void SetHandshakeStall(bool stall) { m_HandshakeStall = stall; }
  // Drops every connection and listens again on the same port.
  bool Restart();
  void DropConnections();
  // Writes bytes as they are / one framed message to every encrypted connection.
  void SendRaw(const QByteArray& bytes);
  void SendMessage(const QJsonObject& message);

  // Payloads received, in arrival order, and their command names.
  const QList<QByteArray>& Received() const { return m_Received; }
  QStringList ReceivedCommands() const;
  int CountReceived(const QString& command) const;
  int EncryptedConnections() const { return m_Encrypted; }
  int OpenConnections() const { return m_Sockets.size(); }

  static QByteArray Frame(const QByteArray& payload);

 signals:
  void commandReceived(QString command, QByteArray payload);
  void mediaSessionStarted(quint32 sync_session_id, qint64 sync_camera_port, qint64 zvtp_pgm_port);
  void mediaSessionStopped();

 private:
  class CServer;
  void OnConnection(qintptr descriptor);
  void OnReadyRead(QSslSocket* socket);
  void Handle(QSslSocket* socket, const QByteArray& payload);
  // Writes the answer to `command`; returns its "result".
  bool Answer(QSslSocket* socket, const QString& command, QJsonObject answer);
  void Write(QSslSocket* socket, const QJsonObject& message);

  SCmanPeerConfig m_Config;
  CServer* m_Server = nullptr;
  QHostAddress m_Address;
  quint16 m_Port = 0;
  QSslCertificate m_Certificate;
  QSslKey m_Key;
  QList<QSslSocket*> m_Sockets;
  QHash<QSslSocket*, QByteArray> m_Buffers;
  QHash<QString, QList<SCmanAnswerPatch>> m_Patches;
  QList<QByteArray> m_Received;
  int m_Encrypted = 0;
  bool m_Silent = false;
  bool m_PingSilent = false;
  bool m_HandshakeStall = false;
};

}  // namespace peer

// zuno-source: the simulated source as a program a person can run. Serves the TLS
// "CMAN" control server of one source kind with a certificate made at start,
// announces it through avahi-daemon when one runs, and for each media session the
// client starts sends pattern pictures (H.264) and a tone (AAC) over ZVTP and
// answers clock sync, on the ports the start answer names.
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/CommandLine.h"
#include "tests/peer/EncodedStreams.h"
#include "tests/peer/QuitOnSignal.h"
#include "tests/peer/SourceKinds.h"
#include "tests/peer/SourceMedia.h"
#include "tests/peer/cman_server.h"
#include "tests/peer/mdns_avahi.h"

namespace {

const char kUsage[] =
    "Usage: zuno-source [options]\n"
    "Simulated video source: serves the \"CMAN\" control server over TLS, announces\n"
    "itself by mDNS when an avahi-daemon runs, and while a client keeps a media session\n"
    "started sends H.264 pattern pictures and an AAC tone over ZVTP and answers\n"
    "clock sync, both on free ports of its address that the start answer names. Prints:\n"
    "  control port=<port>\n"
    "  announced name=<name> type=<service type>\n"
    "  media started zvtp_port=<port> sync_port=<port>\n"
    "  media stopped\n"
    "\n"
    "  --name N        name announced and shown (default \"Zuno Source\")\n"
    "  --kind K        zuno (camera), polyloom (multi-camera application) or\n"
    "                  ostrel (broadcaster) (default zuno)\n"
    "  --port N        control port (default 0: a free one)\n"
    "  --password P    password the client must give (default none)\n"
    "  --address A     address of the control server and the media, the one\n"
    "                  discovery finds the source at (default 127.0.0.1)\n"
    "  --size WxH      size of the pictures, whatever the client asks for\n"
    "                  (default 1280x720)\n"
    "  --help          this text\n";

struct SOptions {
  std::string name = "Zuno Source";
  int kind = 0;
  quint16 port = 0;
  QString password;
  QHostAddress address{QHostAddress::LocalHost};
  int width = 1280;
  int height = 720;
};

SOptions Parse(int argc, char** argv) {
  SOptions o;
  test_common::CCommandLine line("zuno-source", kUsage, argc, argv);
  line.Each([&](const std::string& a, const char* v) {
    if (a == "--name") o.name = v;
    else if (a == "--kind") o.kind = peer::SourceKindOf(v);
    else if (a == "--port") o.port = line.Port(v, a);
    else if (a == "--password") o.password = QString::fromUtf8(v);
    else if (a == "--address") o.address = QHostAddress(QString::fromUtf8(v));
    else if (a == "--size") {
      if (std::sscanf(v, "%dx%d", &o.width, &o.height) != 2 || o.width < 16 || o.height < 16 || o.width > 4096 ||
          o.height > 4096 || o.width % 2 || o.height % 2)
        line.Fail(std::string("bad size ") + v);
    }
    else return false;
    if (o.kind < 0) line.Fail(std::string("unknown kind ") + v);
    if (o.address.isNull()) line.Fail(std::string("bad address ") + v);
    if (o.name.empty()) line.Fail("empty name");
    return true;
  });
  return o;
}

// The TXT record of the kind, with the facts the control server answers with.
std::vector<std::string> TxtRecord(const SOptions& o, const peer::SCmanPeerConfig& c) {
  const std::string locked = o.password.isEmpty() ? "password_protected=false" : "password_protected=true";
  std::vector<std::string> txt{std::string(peer::kSourceKinds[o.kind].nameKey) + "=" + o.name, locked};
  switch (static_cast<peer::ECmanKind>(o.kind)) {
    case peer::ECmanKind::Zuno:
      txt.insert(txt.end(), {"serial_number=" + c.serial_number.toStdString(),
                             "fw_version=" + c.firmware_version.toStdString(), "webcam_protocol_version=2"});
      break;
    case peer::ECmanKind::Polyloom:
      txt.insert(txt.end(), {"polyloom_id=pl-1", "polyloom_os=Linux", "activity=0", "enc_type=1"});
      break;
    case peer::ECmanKind::Ostrel:
      txt.insert(txt.end(), {"broadcaster_id=os-1", "broadcaster_os=Linux", "busy=false", "enc_type=1"});
      break;
  }
  return txt;
}

void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const SOptions o = Parse(argc, argv);
  peer::QuitOnSignal();

  const SEncodedStreams& streams = EncodedStreams("libx264", o.width, o.height, 60);
  if (streams.video.empty() || streams.audio.empty()) {
    std::fprintf(stderr, "zuno-source: cannot encode the pictures and the tone\n");
    return 1;
  }

  peer::SCmanPeerConfig config;
  config.kind = static_cast<peer::ECmanKind>(o.kind);
  config.password = o.password;
  peer::CCmanServer server(config);
  if (!server.Listen(o.port, o.address)) {
    std::fprintf(stderr, "zuno-source: cannot serve on %s port %u\n", qPrintable(o.address.toString()), o.port);
    return 1;
  }
  Print("control port=" + std::to_string(server.Port()));

  // The media session opens its ports before the start is answered, so that the
  // answer names them.
  std::unique_ptr<peer::CSourceMedia> media;
  QObject::connect(&server, &peer::CCmanServer::commandReceived, [&](const QString& command) {
    if (command != QLatin1String("start_web_session") && command != QLatin1String("start_composite_session")) return;
    media.reset();
    try {
      media = std::make_unique<peer::CSourceMedia>(streams, o.address.toString().toStdString());
      server.Config().zvtp_pgm_port = media->ZvtpPort();
      server.Config().sync_camera_port = media->SyncPort();
    } catch (const std::exception& e) {
      peer::SCmanAnswerPatch refusal;
      refusal.description = QString::fromUtf8(e.what());
      server.PatchNext(command, refusal);
    }
  });
  QObject::connect(&server, &peer::CCmanServer::mediaSessionStarted, [&] {
    Print("media started zvtp_port=" + std::to_string(media->ZvtpPort()) +
          " sync_port=" + std::to_string(media->SyncPort()));
  });
  QObject::connect(&server, &peer::CCmanServer::mediaSessionStopped, [&] {
    media.reset();
    Print("media stopped");
  });

  peer::CAvahiAnnouncer announcer;
  std::string error;
  const peer::SMdnsService service{o.name, peer::kSourceKinds[o.kind].serviceType, server.Port(), TxtRecord(o, config),
                                   "", ""};
  if (announcer.Start(&error, false) && announcer.Add(service, &error))
    Print("announced name=" + o.name + " type=" + service.type);
  else
    std::fprintf(stderr, "zuno-source: not announced: %s\n", error.c_str());

  return app.exec();
}

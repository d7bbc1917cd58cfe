// zuno-source: the simulated source as a program a person can run. Serves the TLS
// "CMAN" control server of one source kind with a certificate made at start,
// announces it through avahi-daemon when one runs, and for each media session the
// client starts sends pattern pictures (H.264) and a tone (AAC) over ZVTP and
// answers clock sync, on the ports the start answer names. Commands read from a
// FIFO change its TXT record while it runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/CommandLine.h"
#include "tests/peer/EncodedStreams.h"
#include "tests/peer/QuitOnSignal.h"
#include "tests/peer/SourceKinds.h"
#include "tests/peer/SourceMedia.h"
#include "tests/peer/SourceTxt.h"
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
    "  txt updated <command>   (once a control command is announced)\n"
    "  withdrawn               (once the announcement is withdrawn)\n"
    "\n"
    "  --name N        name announced and shown (default \"Zuno Source\")\n"
    "  --kind K        zuno (camera), polyloom (multi-camera application) or\n"
    "                  ostrel (broadcaster) (default zuno)\n"
    "  --port N        control port (default 0: a free one)\n"
    "  --password P    password the client must give (default none)\n"
    "  --address A     address of the control server and the media, the one\n"
    "                  discovery finds the source at (default 127.0.0.1)\n"
    "  --host H        announce the service on host name H (such as \"cam.local\")\n"
    "                  at --address, not on the avahi daemon's own name and\n"
    "                  addresses (default)\n"
    "  --size WxH      size of the pictures, whatever the client asks for\n"
    "                  (default 1280x720)\n"
    "  --state N       state bits announced (0x01 recording, 0x02 streaming, 0x08\n"
    "                  studio mode, ...; a broadcaster announces its streaming bit)\n"
    "                  (default 0)\n"
    "  --charge N      a camera's battery charge in percent (default none)\n"
    "  --protocol N    a camera's webcam protocol version (default 2)\n"
    "  --control F     FIFO (made when missing) read for commands, one a line,\n"
    "                  each changing the TXT record while the source runs:\n"
    "                    state N | charge N | protocol N\n"
    "                  for example: echo 'state 0x02' > F; or withdrawing its\n"
    "                  announcement while it keeps serving: withdraw\n"
    "  --help          this text\n";

// Defaults follow the usage text. The address defaults to IPv4 loopback.
struct SOptions {
  std::string name = "Zuno Source";
  int kind = 0;
  quint16 port = 0;
  QString password;
  QHostAddress address{QHostAddress::LocalHost};
  std::string host;  // empty: the daemon's
  int width = 1280;
  int height = 720;
  // Holds only what --state, --charge and --protocol set. TxtFacts fills in the kind, name, lock,
  // serial and firmware.
  peer::SSourceTxt txt;  // the facts the options set
  std::string control;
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
    else if (a == "--host") o.host = v;
    else if (a == "--size") {
      // The size must read as two integers, each even and within 16..4096. For example, "160x90"
      // passes and "161x90" fails.
      if (std::sscanf(v, "%dx%d", &o.width, &o.height) != 2 || o.width < 16 || o.height < 16 || o.width > 4096 ||
          o.height > 4096 || o.width % 2 || o.height % 2)
        line.Fail(std::string("bad size ") + v);
    }
    else if (a == "--state" || a == "--charge" || a == "--protocol") {
      std::string error;
      // The option is rewritten as a control command ("--charge 80" becomes "charge 80"). Options
      // and FIFO commands therefore share one parser, with the same number forms and ranges.
      if (!o.txt.Apply(a.substr(2) + " " + v, &error)) line.Fail(error);
    }
    else if (a == "--control") o.control = v;
    else return false;
    // These checks run after each handled option. A bad --kind or --address therefore fails right
    // at that option, naming its value.
    if (o.kind < 0) line.Fail(std::string("unknown kind ") + v);
    if (o.address.isNull()) line.Fail(std::string("bad address ") + v);
    if (o.name.empty()) line.Fail("empty name");
    return true;
  });
  return o;
}

// The TXT record's facts: the options', the name and those the control server answers with.
peer::SSourceTxt TxtFacts(const SOptions& o, const peer::SCmanPeerConfig& c) {
  // Starts from the option facts, then overwrites the fields the options do not set. Any non-empty
  // password makes the record locked, and the serial and firmware come from the server's
  // configuration.
  peer::SSourceTxt txt = o.txt;
  txt.kind = o.kind;
  txt.name = o.name;
  txt.locked = !o.password.isEmpty();
  txt.serial = c.serial_number.toStdString();
  txt.firmware = c.firmware_version.toStdString();
  return txt;
}

void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Opens the control FIFO, made when missing; held open for writing too, so that
// a writer closing it never ends the input. -1 with the reason on failure.
int OpenControl(const std::string& path, std::string* error) {
  // EEXIST is accepted, so an existing file at the path is reused instead of failing.
  if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
    *error = "cannot make " + path + ": " + std::strerror(errno);
    return -1;
  }
  // O_RDWR keeps a write end open here, so a writer closing never gives end-of-file. O_NONBLOCK
  // lets ReadLines drain the FIFO and return instead of blocking the event loop.
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) *error = "cannot open " + path + ": " + std::strerror(errno);
  return fd;
}

// The complete lines read so far; a partial one waits in `pending`.
std::vector<std::string> ReadLines(int fd, std::string& pending) {
  char buffer[512];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) pending.append(buffer, static_cast<size_t>(n));
  std::vector<std::string> lines;
  // Example: pending "state 2\ncha" yields "state 2" and keeps "cha". The next notification may
  // bring "rge 99\n", completing "charge 99".
  for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
    lines.push_back(pending.substr(0, end));
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const SOptions o = Parse(argc, argv);
  peer::QuitOnSignal();

  // Encoded once at start and shared by every media session. If either stream is empty, the
  // program exits before serving anything.
  const SEncodedStreams& streams = EncodedStreams("libx264", o.width, o.height, 60);
  if (streams.video.empty() || streams.audio.empty()) {
    std::fprintf(stderr, "zuno-source: cannot encode the pictures and the tone\n");
    return 1;
  }

  peer::SCmanPeerConfig config;
  config.kind = static_cast<peer::ECmanKind>(o.kind);
  config.password = o.password;
  peer::CCmanServer server(config);
  // A port of 0 binds a free port; server.Port() below prints the one actually chosen.
  if (!server.Listen(o.port, o.address)) {
    std::fprintf(stderr, "zuno-source: cannot serve on %s port %u\n", qPrintable(o.address.toString()), o.port);
    return 1;
  }
  Print("control port=" + std::to_string(server.Port()));

  // The media session opens its ports before the start is answered, so that the
  // answer names them.
  std::unique_ptr<peer::CSourceMedia> media;
  // Only the two start commands open media. Any earlier session is destroyed first, so its ports
  // close. The new session's ports are written into the server configuration before the server
  // answers, which lets the answer name them.
  QObject::connect(&server, &peer::CCmanServer::commandReceived, [&](const QString& command) {
    if (command != QLatin1String("start_web_session") && command != QLatin1String("start_composite_session")) return;
    media.reset();
    try {
      media = std::make_unique<peer::CSourceMedia>(streams, o.address.toString().toStdString());
      server.Config().zvtp_pgm_port = media->ZvtpPort();
      server.Config().sync_camera_port = media->SyncPort();
    } catch (const std::exception& e) {
      // If the media session cannot be built, the exception text becomes the description patched
      // into the answer to this command.
      peer::SCmanAnswerPatch refusal;
      refusal.description = QString::fromUtf8(e.what());
      server.PatchNext(command, refusal);
    }
  });
  QObject::connect(&server, &peer::CCmanServer::mediaSessionStarted, [&] {
    // Prints the ports of the session opened for the start command.
    Print("media started zvtp_port=" + std::to_string(media->ZvtpPort()) +
          " sync_port=" + std::to_string(media->SyncPort()));
  });
  QObject::connect(&server, &peer::CCmanServer::mediaSessionStopped, [&] {
    // Destroying the session closes its ZVTP and clock-sync ports.
    media.reset();
    Print("media stopped");
  });

  peer::CAvahiAnnouncer announcer;
  std::string error;
  peer::SSourceTxt txt = TxtFacts(o, config);
  // The address goes to the announcer only together with --host. Otherwise it is empty, and the
  // service is announced on the daemon's own name and addresses.
  const std::string hostAddress = o.host.empty() ? std::string() : o.address.toString().toStdString();
  // The first TXT items come from the facts at start. `txt` stays alive as the copy that FIFO
  // commands later change.
  const peer::SMdnsService service{o.name, peer::kSourceKinds[o.kind].serviceType, server.Port(), txt.Items(), o.host,
                                   hostAddress};
  // If either Start or Add fails, the source keeps serving unannounced. Later TXT commands then
  // report "not announced" instead of ending the program.
  const bool announced = announcer.Start(&error, false) && announcer.Add(service, &error);
  if (announced)
    Print("announced name=" + o.name + " type=" + service.type);
  else
    std::fprintf(stderr, "zuno-source: not announced: %s\n", error.c_str());

  std::unique_ptr<QSocketNotifier> control;
  std::string pending;
  if (!o.control.empty()) {
    // A control FIFO that cannot be made or opened ends the program with status 1, even though the
    // server is already listening.
    const int fd = OpenControl(o.control, &error);
    if (fd < 0) {
      std::fprintf(stderr, "zuno-source: %s\n", error.c_str());
      return 1;
    }
    control = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The descriptor is captured by value. Each notification drains the FIFO and handles the
    // complete lines in order, skipping empty ones.
    QObject::connect(control.get(), &QSocketNotifier::activated, [&, fd] {
      for (const std::string& command : ReadLines(fd, pending)) {
        if (command.empty()) continue;
        // Used as the reason when the announcement does not exist, because the later calls that
        // would set another reason are skipped.
        std::string why = "not announced";
        if (command == "withdraw") {
          // Withdrawing removes only the announcement. The control server and any media session
          // keep running.
          if (announced && announcer.Remove(o.name, &why))
            Print("withdrawn");
          else
            std::fprintf(stderr, "zuno-source: %s\n", why.c_str());
        } else if (!txt.Apply(command, &why) || !announced || !announcer.SetTxt(o.name, txt.Items(), &why)) {
          std::fprintf(stderr, "zuno-source: %s\n", why.c_str());
        } else {
          Print("txt updated " + command);
        }
      }
    });
  }

  // Runs the event loop, which drives the server, the media signals and the FIFO notifier until
  // the application quits.
  const int status = app.exec();
  // The notifier holds the FIFO descriptor, which is closed here once the loop has ended.
  if (control) close(static_cast<int>(control->socket()));
  return status;
}

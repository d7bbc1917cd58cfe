/*
 * Reads the source options shared by the connect and stream modes and resolves the source to run
 * against. The source is taken directly from --host, --port and --kind, or found by starting
 * discovery and waiting for a record whose instance or display name matches --name. Either way,
 * the "connecting" line is printed just before the caller's callback runs. With --name, the caller
 * must keep the returned discovery alive until the source is found.
 */
#include "tests/probe/ProbeSource.h"

#include "tests/peer/SourceKinds.h"
#include "tests/probe/ProbeText.h"

namespace probe {

const char kSourceOptionsUsage[] =
    "  --host A          source address (default 127.0.0.1)\n"
    "  --port N          source's control port\n"
    "  --kind K          zuno, polyloom or ostrel (default zuno)\n"
    "  --name N          instead of host, port and kind: the source whose instance or\n"
    "                    display name this is, found by discovery (prints its record\n"
    "                    as \"found ...\")\n"
    "  --password P      password to authorize with (default none)\n";

bool TakeSourceOption(const test_common::CCommandLine& line, const std::string& option, const char* value,
                      SProbeSource& source) {
  if (option == "--host") {
    if (!source.host.setAddress(QString::fromUtf8(value))) line.Fail(std::string("bad address ") + value);
  } else if (option == "--port") {
    // Bounding the port to 1..65535 leaves 0 meaning "not given", which RequireSource relies on.
    source.port = static_cast<quint16>(line.Number(value, option, 1, 65535));
  } else if (option == "--kind") {
    // SourceKindOf returns a negative kind for a name it does not know.
    source.kind = peer::SourceKindOf(value);
    if (source.kind < 0) line.Fail(std::string("unknown kind ") + value);
  } else if (option == "--name") {
    source.name = QString::fromUtf8(value);
  } else if (option == "--password") {
    source.password = QString::fromUtf8(value);
  } else {
    return false;
  }
  return true;
}

void RequireSource(const test_common::CCommandLine& line, const SProbeSource& source) {
  // Both may be given; FindSource then uses the name and ignores host, port and kind.
  if (source.port == 0 && source.name.isEmpty()) line.Fail("give --port or --name");
}

namespace {

void Connect(int kind, const QHostAddress& address, quint16 port, const QHostAddress& local,
             const SourceFound& found) {
  PrintLine(QStringLiteral("connecting kind=%1 address=%2 port=%3")
                .arg(QLatin1String(peer::kSourceKinds[kind].name), address.toString())
                .arg(port));
  found(kind, address, port, local);
}

}  // namespace

std::unique_ptr<CProbeDiscovery> FindSource(const SProbeSource& source, const SourceFound& found) {
  if (source.name.isEmpty()) {
    // Sockets bound to the wildcard of the source's family reach it on any route.
    const QHostAddress any(source.host.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6
                                                                                    : QHostAddress::AnyIPv4);
    Connect(source.kind, source.host, source.port, any, found);
    // Null here: there is no discovery to keep alive.
    return nullptr;
  }
  auto discovery = std::make_unique<CProbeDiscovery>();
  CProbeDiscovery* d = discovery.get();
  const QString name = source.name;
  QObject::connect(d, &CProbeDiscovery::added, [d, name, found](int kind, bonjour::QCameraService record) {
    // Matches either name exactly and case-sensitively; an updated record is not considered, only
    // one added.
    if (record->m_ServiceName != name && record->m_DisplayName != name) return;
    PrintLine(QStringLiteral("found ") + RecordText(kind, *record));
    // Drops every connection from d's signals, the error printer included, so later matches and
    // errors go unreported while the browsers keep running.
    d->disconnect();
    // The local address is the one the record was seen from, so the session is reached the same
    // way.
    Connect(kind, record->m_CameraAddress, record->m_Port, record->m_LocalAddress, found);
  });
  QObject::connect(d, &CProbeDiscovery::error, [](int kind, int code) { PrintLine(BrowseErrorText(kind, code)); });
  d->Start();
  return discovery;
}

}  // namespace probe

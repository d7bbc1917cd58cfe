// zuno-probe discover: every source of the three kinds as discovery sees it.
#include <QCoreApplication>

#include <string>

#include "tests/common/CommandLine.h"
#include "tests/peer/QuitOnSignal.h"
#include "tests/peer/SourceKinds.h"
#include "tests/probe/ProbeDiscovery.h"
#include "tests/probe/ProbeModes.h"
#include "tests/probe/ProbeText.h"

namespace probe {
namespace {

const char kUsage[] =
    "Usage: zuno-probe discover\n"
    "Browses for sources of the three kinds (zuno cameras, polyloom multi-camera\n"
    "applications, ostrel broadcasters) with the application's discovery and prints\n"
    "one line each time a record is added, updated or removed, until interrupted:\n"
    "  <added|updated|removed> kind=<kind> name=\"<instance>\" display=\"<name>\" ...\n"
    "with names, addresses, port, the fields read from the TXT record, the busy flag,\n"
    "status text and, for a source doing something, the warning, then every TXT item\n"
    "as txt[\"<key>\"]=\"<value>\".\n"
    "A browsing error prints \"error kind=<kind> code=<DNS-SD error>\".\n"
    "\n"
    "  --help   this text\n";

}  // namespace

int RunDiscover(int argc, char** argv) {
  test_common::CCommandLine line("zuno-probe discover", kUsage, argc, argv);
  // The visitor claims no option, so discover takes none of its own; every option is left to
  // CCommandLine, which also owns --help.
  line.Each([](const std::string&, const char*) { return false; });

  // Made after parsing; the browsers' signals reach the lambdas below through this object's event
  // loop, which exec runs.
  QCoreApplication app(argc, argv);
  peer::QuitOnSignal();
  CProbeDiscovery discovery;
  QObject::connect(&discovery, &CProbeDiscovery::added, [](int kind, bonjour::QCameraService record) {
    PrintLine(QStringLiteral("added ") + RecordText(kind, *record));
  });
  QObject::connect(&discovery, &CProbeDiscovery::updated, [](int kind, bonjour::QCameraService record) {
    PrintLine(QStringLiteral("updated ") + RecordText(kind, *record));
  });
  QObject::connect(&discovery, &CProbeDiscovery::removed,
                   [](int kind, const QString& name, bonjour::QCameraService record) {
                     // An instance that discovery never stored comes with a null record, so only
                     // its kind and quoted name can be printed.
                     PrintLine(QStringLiteral("removed ") +
                               (record ? RecordText(kind, *record)
                                       : QStringLiteral("kind=%1 name=%2")
                                             .arg(QLatin1String(peer::kSourceKinds[kind].name), Quoted(name))));
                   });
  // A browsing error is printed and the run goes on; the other kinds keep browsing.
  QObject::connect(&discovery, &CProbeDiscovery::error, [](int kind, int code) {
    PrintLine(BrowseErrorText(kind, code));
  });
  // A kind that cannot browse reports its error during Start, so its error line is printed before
  // the loop runs.
  discovery.Start();
  // Nothing in this mode quits the loop itself; exec's result becomes the exit status.
  return app.exec();
}

}  // namespace probe

#pragma once
// The source a probe mode runs against: given by host, port and kind, or found by
// discovery under its name; and the password to authorize with.
#include <QHostAddress>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "tests/common/CommandLine.h"
#include "tests/probe/ProbeDiscovery.h"

namespace probe {

struct SProbeSource {
  QHostAddress host{QHostAddress::LocalHost};
  quint16 port = 0;
  int kind = 0;
  QString name;
  QString password;
};

// The usage lines of the options TakeSourceOption reads.
extern const char kSourceOptionsUsage[];

// Reads `option` and its `value` into `source` when it is one of them; false for
// any other option.
bool TakeSourceOption(const test_common::CCommandLine& line, const std::string& option, const char* value,
                      SProbeSource& source);
// Ends the program when neither a port nor a name was given.
void RequireSource(const test_common::CCommandLine& line, const SProbeSource& source);

// The source's kind, address and port, and the local address it is reached from.
using SourceFound = std::function<void(int kind, const QHostAddress& address, quint16 port, const QHostAddress& local)>;

// Prints "connecting ..." and calls `found`: at once, or once discovery sees a record
// of the name (printed as "found ..."); browsing errors are printed. The returned
// discovery, if any, browses for as long as it lives.
std::unique_ptr<CProbeDiscovery> FindSource(const SProbeSource& source, const SourceFound& found);

}  // namespace probe

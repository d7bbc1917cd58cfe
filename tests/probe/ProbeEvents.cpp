/*
 * Prints the control events that the connect and stream modes share, and quits the event loop with
 * status 1 on those after which the run cannot go on.
 */
#include "tests/probe/ProbeEvents.h"

#include <QCoreApplication>

#include "cameraman/CameramanProtocol.h"
#include "tests/probe/ProbeText.h"

namespace probe {

void PrintAuthorize(int code, const QString& text) {
  PrintLine(QStringLiteral("authorize code=%1 text=%2").arg(code).arg(Quoted(text)));
  // No other password will come.
  if (code == cameraman::kErrorUnauthorized) QCoreApplication::exit(1);
}

void PrintControlError(const QString& text) { PrintLine(QStringLiteral("error text=") + Quoted(text)); }

void PrintGivenUp(const QString& event) {
  PrintLine(event);
  QCoreApplication::exit(1);
}

}  // namespace probe

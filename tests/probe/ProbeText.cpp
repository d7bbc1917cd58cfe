/*
 * Formats and prints the probe's one-line events, quoting network text so it cannot split a line.
 */
#include "tests/probe/ProbeText.h"

#include <cstdio>

namespace probe {

QString Quoted(const QString& text) {
  QString out(QLatin1Char('"'));
  for (const QChar c : text) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
      out += QLatin1Char('\\');
      out += c;
    } else if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
      // A newline, 0x0A, becomes the four characters \x0a.
      out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out + QLatin1Char('"');
}

void PrintLine(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

}  // namespace probe

#pragma once
// Lines the probe's control modes print: one event per line, "key=value" fields,
// texts that came from the network quoted so that none can break a line.
#include <QString>

namespace probe {

// `text` in double quotes; backslash, double quote and control characters escaped.
QString Quoted(const QString& text);
// Writes the line and a line end to standard output at once.
void PrintLine(const QString& line);

}  // namespace probe

#pragma once
// The control events the probe's connect and stream modes print, and those that
// end the run: a refused password, and a client that will not come back.
#include <QString>

namespace probe {

// "authorize code=… text=…"; a refused password ends the run with status 1.
void PrintAuthorize(int code, const QString& text);
// "error text=…".
void PrintControlError(const QString& text);
// The event ("disconnected", "should_disconnect") on a line; ends the run with status 1.
void PrintGivenUp(const QString& event);

}  // namespace probe

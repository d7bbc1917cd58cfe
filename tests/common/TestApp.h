#pragma once
// One Qt application object for the whole test program, and its events run while
// a test waits.
#include <QCoreApplication>
#include <QString>

#include <ostream>

#include "tests/common/WaitFor.h"

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace test_common {

QCoreApplication* TestApp();

// A pause that runs the main thread's events.
Pause Events();

// Runs the main thread's events for a while (to see that something does NOT happen).
void Drain(std::chrono::milliseconds time);

}  // namespace test_common

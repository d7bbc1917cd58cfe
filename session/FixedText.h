#pragma once
// A number in fixed notation, as the session's log lines print times and rates.
#include <QString>

inline QString Fixed(long double v, int decimals = 6) { return QString::number(double(v), 'f', decimals); }

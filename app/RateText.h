#pragma once
// The bit rate of the connected source's status line.
#include <QString>

// kbit/s as "%1 Mbit/s" with one decimal; below 0.1 Mbit/s "0 Mbit/s".
QString RateText(double kbps);

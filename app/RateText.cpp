/*
 * Formats kbit/s as Mbit/s with one decimal: 1234 gives "1.2 Mbit/s", and 50 gives "0 Mbit/s".
 */
#include "app/RateText.h"

QString RateText(double kbps) {
  const double mbps = kbps / 1000.0;
  const QString number = mbps < 0.1 ? QStringLiteral("0") : QString::number(mbps, 'f', 1);
  return number + QStringLiteral(" Mbit/s");
}

#pragma once
// The application's name as the user sees it, in titles and alerts.
#include <QString>

inline const QString kDisplayName = QStringLiteral("Zuno Wireless Webcam");

#pragma once
// The application's name as the user sees it, in titles and alerts, and its settings store.
#include <QSettings>
#include <QString>

inline const QString kDisplayName = QStringLiteral("Zuno Wireless Webcam");

// The one settings store of the application, its services included; opened
// afresh for each use.
inline QSettings AppSettings() { return QSettings(QStringLiteral("zuno-inc"), kDisplayName); }

#pragma once
// The tray menu's template images (white on transparent), loaded together on
// first use and released when the application ends. Main thread only.
#include <QPixmap>

enum EMenuPixmap { BatteryLow = 0, BatteryMid = 1, BatteryFull = 2, Lock = 3 };

// A null pixmap when the image is not compiled in.
const QPixmap& MenuPixmap(EMenuPixmap index);

/*
 * Loads the four tray images together on the first call and keeps them in one shared block until
 * the application object ends. qAddPostRoutine makes ReleaseMenuPixmaps run at that point.
 */
#include "app/MenuPixmap.h"

#include <QCoreApplication>

#include "app/MainThread.h"

namespace {

struct SMenuPixmaps {
  QPixmap images[4];
};

SMenuPixmaps* g_Pixmaps = nullptr;

// A pixmap must not outlive the application object that owns the paint system.
void ReleaseMenuPixmaps() {
  delete g_Pixmaps;
  g_Pixmaps = nullptr;
}

}  // namespace

const QPixmap& MenuPixmap(EMenuPixmap index) {
  AssertMainThread();
  if (!g_Pixmaps) {
    static const char* const kPaths[] = {":/images/statusBatteryLowWhite.png", ":/images/statusBatteryMidWhite.png",
                                         ":/images/statusBatteryFullWhite.png", ":/images/lock_icon.png"};
    // Registers the compiled-in resources before the images are loaded from them.
    Q_INIT_RESOURCE(app_resources);
    g_Pixmaps = new SMenuPixmaps;
    for (int i = 0; i < 4; ++i) g_Pixmaps->images[i].load(QString::fromLatin1(kPaths[i]));
    qAddPostRoutine(ReleaseMenuPixmaps);
  }
  // The index is not checked, so it must be one of the four enum values, 0 to 3.
  return g_Pixmaps->images[index];
}

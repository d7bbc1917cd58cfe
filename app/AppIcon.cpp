#include "app/AppIcon.h"

#include <QApplication>
#include <QIcon>

// Outside any namespace: the resources' initialiser is a global function.
static void RegisterAppResources() { Q_INIT_RESOURCE(app_resources); }

void SetApplicationIcon() {
  RegisterAppResources();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/icon-macos.png")));
}

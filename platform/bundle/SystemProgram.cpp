/*
 * Joins the command name onto ZUNO_PLATFORM_BIN when it is set, else onto a default folder chosen
 * by the name.
 */
#include "platform/bundle/SystemProgram.h"

#include <QtGlobal>

namespace platform {

QString SystemProgram(const QString& name) {
  QString folder = qEnvironmentVariable("ZUNO_PLATFORM_BIN");
  if (folder.isEmpty())
    folder = name == QLatin1String("log") ? QStringLiteral(ZUNO_PLATFORM_BIN_DIR) : QStringLiteral("/usr/bin");
  return folder + QLatin1Char('/') + name;
}

}  // namespace platform

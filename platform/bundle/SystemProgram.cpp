#include "platform/bundle/SystemProgram.h"

#include <QtGlobal>

namespace platform {

QString SystemProgram(const QString& name) {
  const QString folder = qEnvironmentVariable("ZUNO_PLATFORM_BIN");
  return (folder.isEmpty() ? QStringLiteral("/usr/bin") : folder) + QLatin1Char('/') + name;
}

}  // namespace platform

#include "cameraman/ClientLog.h"

#include <QDateTime>
#include <QThread>

namespace cameraman {

QString LogTime() {
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd  HH:mm:ss.zzz"));
}

QString LogThread() {
  return QString::number(quintptr(QThread::currentThreadId()), 16);
}

}  // namespace cameraman

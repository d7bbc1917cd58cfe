#pragma once
// The DEBUG lines on their way from the logging threads to the debug window:
// a short locked queue that keeps only the newest lines and tells the caller
// when a hand-over to the window has to be arranged.
#include <QString>
#include <QStringList>

#include "base/Mutex.h"

class CDebugLineQueue {
 public:
  explicit CDebugLineQueue(int capacity);

  // Any thread. Drops the oldest line when full. True when no hand-over is
  // pending, i.e. the caller must arrange one to Take() the lines.
  bool Push(const QString& line);
  // Takes every queued line, oldest first; the next Push asks for a hand-over again.
  QStringList Take();

 private:
  const int m_Capacity;
  base::CMutex m_Mutex;
  QStringList m_Lines GUARDED_BY(m_Mutex);
  bool m_HandOverPending GUARDED_BY(m_Mutex) = false;
};

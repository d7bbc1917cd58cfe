/*
 * Keeps a locked list capped at its capacity, plus a flag that lets only the first Push after each
 * Take ask for a hand-over.
 */
#include "app/DebugLineQueue.h"

CDebugLineQueue::CDebugLineQueue(int capacity) : m_Capacity(capacity) {}

bool CDebugLineQueue::Push(const QString& line) {
  base::CLockGuard<base::CMutex> lock(m_Mutex);
  m_Lines.append(line);
  if (m_Lines.size() > m_Capacity) m_Lines.removeFirst();
  const bool arrange = !m_HandOverPending;
  m_HandOverPending = true;
  return arrange;
}

QStringList CDebugLineQueue::Take() {
  QStringList lines;
  base::CLockGuard<base::CMutex> lock(m_Mutex);
  lines.swap(m_Lines);
  m_HandOverPending = false;
  return lines;
}

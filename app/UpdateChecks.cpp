/*
 * Two flags control update checks: m_InProgress blocks a second check, and m_Pending records a
 * timer check deferred while a client streams.
 */
#include "app/UpdateChecks.h"

CUpdateChecks::ETimer CUpdateChecks::OnTimer(bool streaming) {
  if (m_InProgress) return ETimer::InProgress;
  if (streaming) {
    m_Pending = true;
    return ETimer::Deferred;
  }
  m_InProgress = true;
  return ETimer::Start;
}

bool CUpdateChecks::OnVideoStopped() {
  if (!m_Pending) return false;
  m_Pending = false;
  // The pending flag is cleared even when a check is running; that check's Finished ends it.
  if (m_InProgress) return false;
  m_InProgress = true;
  return true;
}

/*
 * Relays logind's sleep and wake callbacks to the observer and checks the main thread each time.
 * If watching cannot start, the error is logged and the watcher is dropped.
 */
#include "app/WorkspaceWatcher.h"

#include "app/MainThread.h"
#include "app/NotificationObserver.h"
#include "app/WriteLog.h"
#include "platform/workspace/LogindSleep.h"

MDWorkspaceWatcher::MDWorkspaceWatcher(INSNotificationObserver* observer)
    : m_Observer(observer),
      m_Sleep(std::make_unique<workspace::CLogindSleep>([this] { willSleep(); }, [this] { didWake(); })) {
  AssertMainThread();
  QString error;
  if (!m_Sleep->Start(&error)) {
    WriteLog(QStringLiteral("[MDWorkspaceWatcher]: sleep and wake are not watched: %1").arg(error), 1);
    // Once the watcher is dropped, neither callback can fire.
    m_Sleep.reset();
  }
}

MDWorkspaceWatcher::~MDWorkspaceWatcher() = default;

void MDWorkspaceWatcher::willSleep() {
  AssertMainThread();
  m_Observer->systemWillSleep();
}

void MDWorkspaceWatcher::didWake() {
  AssertMainThread();
  m_Observer->systemDidWake();
}

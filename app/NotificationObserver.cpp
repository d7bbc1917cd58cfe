/*
 * Starts workspace watching by creating a watcher that reports to this observer.
 */
#include "app/NotificationObserver.h"

#include "app/WorkspaceWatcher.h"

INSNotificationObserver::INSNotificationObserver() = default;

// Defined here, where the watcher type is complete, as unique_ptr requires for deletion.
INSNotificationObserver::~INSNotificationObserver() = default;

void INSNotificationObserver::StartWatching() { m_Watcher = std::make_unique<MDWorkspaceWatcher>(this); }

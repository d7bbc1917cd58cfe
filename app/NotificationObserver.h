#pragma once
// What the workspace tells the application: sleep, wake, a change of the active
// space and the menu bar shown or hidden, all on the main thread. The observer
// holds its watcher from StartWatching on.
#include <memory>

class MDWorkspaceWatcher;

class INSNotificationObserver {
 public:
  INSNotificationObserver();
  virtual void systemWillSleep() = 0;
  virtual void systemDidWake() = 0;
  virtual void spaceChanged() = 0;
  virtual void notifyMenuBarVisible(bool visible) = 0;
  virtual ~INSNotificationObserver();

  // Main thread.
  void StartWatching();

 private:
  std::unique_ptr<MDWorkspaceWatcher> m_Watcher;
};

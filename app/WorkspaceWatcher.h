#pragma once
// Forwards the workspace's notifications to its observer on the main thread.
// Here sleep and wake come from logind; nothing reports a change of space or
// of the menu bar, so those never fire.
#include <memory>

class INSNotificationObserver;
namespace workspace {
class CLogindSleep;
}

class MDWorkspaceWatcher {
 public:
  // Main thread. Without logind it logs one line and nothing fires.
  explicit MDWorkspaceWatcher(INSNotificationObserver* observer);
  ~MDWorkspaceWatcher();

  void willSleep();
  void didWake();

 private:
  INSNotificationObserver* const m_Observer;
  std::unique_ptr<workspace::CLogindSleep> m_Sleep;
};

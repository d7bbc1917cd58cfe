#pragma once
// One alert owned by the caller, shown modally or as a sheet and changed while
// it is open. The window a sheet is opened on may delete the box first; every
// operation then does nothing. Main thread only.
#include <QPointer>

#include <functional>
#include <string>

class CAlertBox;
class QWidget;

class NSAlertWrapper {
 public:
  NSAlertWrapper();
  ~NSAlertWrapper();
  NSAlertWrapper(const NSAlertWrapper&) = delete;
  NSAlertWrapper& operator=(const NSAlertWrapper&) = delete;

  // Texts are UTF-8.
  void SetMessageText(const std::string& text);
  void SetInformativeText(const std::string& text);
  // Buttons answer 1000, 1001, ... in this order; the first is the default.
  void AddButton(const std::string& title);
  // 2 is critical.
  void SetAlertStyle(long style);
  // Like ShowSheetAlert: returns at once; a non-empty completion is called once
  // with the answer. A second sheet replaces the first one's completion.
  void BeginSheet(QWidget* view, std::function<void(long)> completion);
  // True for the first button.
  bool RunModal();
  // In the order the buttons were added; another index is logged and ignored.
  void SetButtonEnabled(int index, bool enabled);

 private:
  QPointer<CAlertBox> m_Box;
  std::function<void(long)> m_Completion;
};

#pragma once
// The problem report's progress sheet: one alert, changed while it is shown.
// The owner may delete it from its own completion. Main thread only.
#include <QString>

#include <functional>

#include "app/NSAlertWrapper.h"

class QWidget;

class ZunoMessageWindow {
 public:
  // Kind 2 and 3 are critical. Without a button title the one button is a
  // disabled "Ok".
  ZunoMessageWindow(const QString& title, const QString& text, int kind, const QString& buttonTitle,
                    const QString& secondButtonTitle);

  // Empty text is ignored.
  void SetText(const QString& text);
  // Empty title does nothing; `add` appends a button, otherwise the first button
  // is enabled (its title stays).
  void SetButton(const QString& title, bool add);
  void ShowSheet(QWidget* widget, std::function<void(long)> completion);

 private:
  NSAlertWrapper m_Alert;
};

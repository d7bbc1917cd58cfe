/*
 * Turns each Qt string into a std::string for the wrapped alert. The constructor logs the title
 * and sets the text, buttons and style; later calls change that same alert.
 */
#include "services/report/ZunoMessageWindow.h"

#include <utility>

#include "app/WriteLog.h"

ZunoMessageWindow::ZunoMessageWindow(const QString& title, const QString& text, int kind, const QString& buttonTitle,
                                     const QString& secondButtonTitle) {
  WriteLog(QStringLiteral("ZunoMessageWindow: %1").arg(title), 0);
  m_Alert.SetMessageText(title.toStdString());
  if (!text.isEmpty()) m_Alert.SetInformativeText(text.toStdString());
  if (!buttonTitle.isEmpty()) {
    m_Alert.AddButton(buttonTitle.toStdString());
  } else {
    // This disabled placeholder is button 0, the one that SetButton with add false enables.
    m_Alert.AddButton("Ok");
    m_Alert.SetButtonEnabled(0, false);
  }
  if (!secondButtonTitle.isEmpty()) m_Alert.AddButton(secondButtonTitle.toStdString());
  // Any other kind, including 0 and 1, gets style 1.
  m_Alert.SetAlertStyle(kind == 2 || kind == 3 ? 2 : 1);
}

void ZunoMessageWindow::SetText(const QString& text) {
  if (!text.isEmpty()) m_Alert.SetInformativeText(text.toStdString());
}

void ZunoMessageWindow::SetButton(const QString& title, bool add) {
  if (title.isEmpty()) return;
  if (add)
    m_Alert.AddButton(title.toStdString());
  else
    m_Alert.SetButtonEnabled(0, true);
}

void ZunoMessageWindow::ShowSheet(QWidget* widget, std::function<void(long)> completion) {
  m_Alert.BeginSheet(widget, std::move(completion));
}

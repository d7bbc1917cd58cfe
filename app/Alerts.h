#pragma once
// The application's questions and messages. "Ok" is the first button and
// answers 1000. Main thread only. Without a screen every alert goes to standard
// error and the log and is answered at once, a question with "Cancel" (see
// AlertPresenter.h); with one it is a dialog and goes to the log too.
#include <QString>

#include <functional>
#include <string>

class QWidget;

// "Ok" and "Cancel"; true for "Ok" (never without a screen). Logs "result = 1"
// or "result = 0".
bool ShowQuestion(const QString& title, const QString& text);
// "Ok"; true for "Ok".
bool ShowAlert(const QString& title, const QString& text);
// "Ok" with the critical icon; true for "Ok".
bool ShowCriticalAlert(const QString& title, const QString& text);
// Asks for a password with "Ok" and "Cancel"; true for "Ok". What was typed
// reaches `password` either way (nothing without a screen, which cancels).
bool AskPassword(QString& password);

// Shows an alert with "Ok" window-modal on the view's window (application-modal
// without a view) and returns at once. A non-empty completion is called once,
// from the event loop, with the answer; a box that goes with its window first
// answers nothing.
void ShowSheetAlert(const std::string& title, const std::string& text, QWidget* view,
                    std::function<void(long)> completion);

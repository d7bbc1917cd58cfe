#pragma once
// How alerts reach a person. On a screen they are dialogs brought to the front
// and are written to the log. Without one (no QApplication, or the "offscreen"
// and "minimal" platforms of headless runs) they go to standard error and the
// log and are answered at once, so that a headless run never waits in a modal
// loop: a question with "Cancel", which decides nothing for the user, a message
// with its one button. Main thread only.
#include <QString>

class CAlertBox;
class QDialog;
class QWidget;

// Whether a person can answer alerts here.
bool PersonCanAnswer();

// An alert shown to a person, written to the log.
void LogAlert(const QString& title, const QString& text, int level);
// An alert answered without a person (`answer` is the button's title, or empty
// when none could be chosen), written to standard error and the log.
void LogAnsweredAlert(const QString& title, const QString& text, int level, const QString& answer);

// Shows the dialog application-modal in front of every window; exec() then runs it.
void ShowInFront(QDialog& dialog);

// Runs the box modally and returns its answer. Without a screen it is answered
// at once with its unattended choice (0 when there is none).
long RunAlertModal(CAlertBox& box);

// Opens the box window-modal on the view's window (application-modal without a
// view; the window then owns the box) and returns at once. Without a screen it
// is answered with its unattended choice as soon as one is enabled, from the
// event loop.
void OpenAlertSheet(CAlertBox& box, QWidget* view);

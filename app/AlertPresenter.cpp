/*
 * Decides how a CAlertBox reaches the user. With a usable screen the box is logged, raised and
 * either run modally by RunAlertModal or opened as a sheet by OpenAlertSheet. Without one, its
 * text goes to standard error and the log, and its unattended choice is clicked. Both paths first
 * call EnsureButton, so the box always has at least one button to choose from.
 */
#include "app/AlertPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "app/AlertBox.h"
#include "app/MainThread.h"
#include "app/WriteLog.h"

namespace {

// Log level 2 for a critical box and 0 for any other.
int LevelOf(const CAlertBox& box) { return box.IsCritical() ? 2 : 0; }

QString Line(const QString& title, const QString& text) {
  return text.isEmpty() ? title : QStringLiteral("%1: %2").arg(title, text);
}

// Without a screen: presses the unattended choice, when there is one.
void AnswerNow(CAlertBox& box) {
  QAbstractButton* choice = box.UnattendedChoice();
  LogAnsweredAlert(box.text(), box.informativeText(), LevelOf(box), choice ? choice->text() : QString());
  if (choice) choice->click();
}

void AnswerOpenSheetLater(CAlertBox& box) {
  // Deferred to the event loop so the sheet is open first. The check is repeated there because the
  // box may have closed, or lost its enabled choice, in the meantime.
  QTimer::singleShot(0, &box, [&box] {
    if (box.isVisible() && box.UnattendedChoice()) AnswerNow(box);
  });
}

const char kAnsweredWhenEnabled[] = "zuno_answered_when_enabled";

}  // namespace

bool PersonCanAnswer() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void LogAlert(const QString& title, const QString& text, int level) { WriteLog(Line(title, text), level); }

void LogAnsweredAlert(const QString& title, const QString& text, int level, const QString& answer) {
  const QString line =
      Line(title, text) + (answer.isEmpty() ? QStringLiteral(" (no screen, no button to answer with)")
                                            : QStringLiteral(" (no screen, answered \"%1\")").arg(answer));
  std::fprintf(stderr, "%s\n", line.toUtf8().constData());
  std::fflush(stderr);
  WriteLog(line, level);
}

void ShowInFront(QDialog& dialog) {
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
}

long RunAlertModal(CAlertBox& box) {
  AssertMainThread();
  box.EnsureButton();
  if (!PersonCanAnswer()) {
    AnswerNow(box);
    // Response stays 0 when there was no choice to click.
    return box.Response();
  }
  LogAlert(box.text(), box.informativeText(), LevelOf(box));
  ShowInFront(box);
  box.exec();
  return box.Response();
}

void OpenAlertSheet(CAlertBox& box, QWidget* view) {
  AssertMainThread();
  box.EnsureButton();
  if (view) {
    // Passing the current window flags keeps the box a separate window instead of turning it into
    // a child widget of the view's window.
    box.setParent(view->window(), box.windowFlags());
    box.open();
  } else {
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
  }
  if (PersonCanAnswer()) {
    LogAlert(box.text(), box.informativeText(), LevelOf(box));
    box.raise();
    box.activateWindow();
    return;
  }
  // A sheet whose buttons are all disabled waits, as a person would, until one is enabled.
  if (!box.property(kAnsweredWhenEnabled).toBool()) {
    box.setProperty(kAnsweredWhenEnabled, true);
    QObject::connect(&box, &CAlertBox::ButtonsChanged, &box, [&box] { AnswerOpenSheetLater(box); });
  }
  AnswerOpenSheetLater(box);
}

#include "app/Alerts.h"

#include <QAbstractButton>
#include <QIcon>
#include <QInputDialog>
#include <QLineEdit>

#include "app/AlertBox.h"
#include "app/AlertPresenter.h"
#include "app/MainThread.h"
#include "app/WriteLog.h"
#include "base/FmtTxt.h"

namespace {

const QString& kOk = CAlertBox::kOk;
const QString& kCancel = CAlertBox::kCancel;
constexpr long kCriticalStyle = 2;

bool RunAlert(const QString& title, const QString& text, long style, bool withCancel) {
  AssertMainThread();
  if (!PersonCanAnswer()) {
    // Answered without building a window: there may be no QApplication at all.
    // Nobody chose, so a question is cancelled.
    LogAnsweredAlert(title, text, style == kCriticalStyle ? 2 : 0, withCancel ? kCancel : kOk);
    return !withCancel;
  }
  CAlertBox box;
  box.SetMessageText(title);
  box.SetInformativeText(text);
  box.AddButton(kOk);
  if (withCancel) box.AddButton(kCancel);
  box.SetAlertStyle(style);
  return RunAlertModal(box) == CAlertBox::kFirstButton;
}

}  // namespace

bool ShowQuestion(const QString& title, const QString& text) {
  const bool ok = RunAlert(title, text, 0, true);
  WriteLog(QString::fromStdString(FmtTxt("result = %0%").Arg(ok).Str()), 0);
  return ok;
}

bool ShowAlert(const QString& title, const QString& text) { return RunAlert(title, text, 0, false); }

bool ShowCriticalAlert(const QString& title, const QString& text) {
  return RunAlert(title, text, kCriticalStyle, false);
}

bool AskPassword(QString& password) {
  AssertMainThread();
  const QString prompt = QStringLiteral("Enter password");
  if (!PersonCanAnswer()) {
    LogAnsweredAlert(prompt, QString(), 0, kCancel);
    password.clear();
    return false;
  }
  LogAlert(prompt, QString(), 0);
  QInputDialog dialog;
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setLabelText(prompt);
  dialog.setTextEchoMode(QLineEdit::Password);
  dialog.setOkButtonText(kOk);
  dialog.setCancelButtonText(kCancel);
  // Plain titles, as on the other alerts' buttons.
  for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) button->setIcon(QIcon());
  auto* field = dialog.findChild<QLineEdit*>();
  if (field) field->setFixedSize(290, 21);
  ShowInFront(dialog);
  if (field) field->setFocus();
  const bool ok = dialog.exec() == QDialog::Accepted;
  // A cancelled prompt hands over what was typed too.
  password = dialog.textValue();
  return ok;
}

void ShowSheetAlert(const std::string& title, const std::string& text, QWidget* view,
                    std::function<void(long)> completion) {
  auto* box = new CAlertBox;
  box->SetMessageText(QString::fromStdString(title));
  box->SetInformativeText(QString::fromStdString(text));
  box->AddButton(kOk);
  if (completion) QObject::connect(box, &CAlertBox::Answered, box, [completion](long response) { completion(response); });
  QObject::connect(box, &CAlertBox::Answered, box, &QObject::deleteLater);
  OpenAlertSheet(*box, view);
}

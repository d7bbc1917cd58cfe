#include "app/Alerts.h"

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

// With `typed`, the alert asks for a password in a secure field under its text
// and hands over what was typed, also when cancelled (nothing without a screen).
bool RunAlert(const QString& title, const QString& text, long style, bool withCancel, QString* typed = nullptr) {
  AssertMainThread();
  if (!PersonCanAnswer()) {
    // Answered without building a window: there may be no QApplication at all.
    // Nobody chose, so a question is cancelled.
    LogAnsweredAlert(title, text, style == kCriticalStyle ? 2 : 0, withCancel ? kCancel : kOk);
    if (typed) typed->clear();
    return !withCancel;
  }
  CAlertBox box;
  box.SetMessageText(title);
  box.SetInformativeText(text);
  box.AddButton(kOk);
  if (withCancel) box.AddButton(kCancel);
  box.SetAlertStyle(style);
  QLineEdit* field = nullptr;
  if (typed) {
    field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setFixedSize(290, 21);
    box.SetAccessoryView(field);
    field->setFocus();
  }
  const bool ok = RunAlertModal(box) == CAlertBox::kFirstButton;
  if (typed) *typed = field->text();
  return ok;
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
  return RunAlert(QStringLiteral("Enter password"), QString(), 0, true, &password);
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

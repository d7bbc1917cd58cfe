/*
 * Builds the report form's widgets in code, using the object names a generated form would use, and
 * fills them with the last saved values. The window stays on top and is window-modal. accept()
 * validates instead of closing. A failed check shows an alert sheet on the form with a callback
 * that does nothing, so the form simply stays open for correction. closeEvent refuses to close
 * while any direct child dialog, such as that sheet, is visible.
 */
#include "services/report/ReportProblemDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>

#include "app/Alerts.h"
#include "app/MainThread.h"

namespace {

QLabel* Label(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

template <typename T>
T* Named(const char* name, T* widget) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

void ShowValidationSheet(QWidget* form, const QString& title, const QString& text) {
  // The alert takes std::string, so the Qt strings are converted, and the callback ignores the
  // answer.
  ShowSheetAlert(title.toStdString(), text.toStdString(), form, [](long) {});
}

}  // namespace

ReportProblemDialog::ReportProblemDialog(const QString& name, const QString& email, const QString& description,
                                         bool attachLogs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
  AssertMainThread();
  setObjectName(QStringLiteral("ReportProblemDialog"));
  setWindowTitle(tr("Zuno Wireless Webcam Problem Report"));
  setWindowModality(Qt::WindowModal);
  resize(499, 493);

  auto* logo = Named("logo_2", new QLabel(this));
  logo->setFixedSize(64, 64);
  logo->setScaledContents(true);
  // Registers the app_resources resource set before the logo is loaded from it.
  Q_INIT_RESOURCE(app_resources);
  logo->setPixmap(QPixmap(QStringLiteral(":/images/icon-macos.png")));

  m_Name = Named("Name", new QLineEdit(this));
  m_Email = Named("Email", new QLineEdit(this));
  m_Description = Named("Description", new QPlainTextEdit(this));
  m_AttachLogs = Named("checkBox", new QCheckBox(tr("Attach logs"), this));
  auto* buttons = Named("buttonBox", new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this));
  connect(buttons, &QDialogButtonBox::accepted, this, &ReportProblemDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ReportProblemDialog::reject);

  auto* fields = new QVBoxLayout();
  fields->addWidget(Label("NameLabel", tr("Name (required)"), this));
  fields->addWidget(m_Name);
  fields->addWidget(Label("EmailLabel", tr("E-mail address (required)"), this));
  fields->addWidget(m_Email);
  fields->addWidget(Label("DescriptionLabel", tr("Description of problem (required)"), this));
  // Stretch 1 gives any extra height to the description.
  fields->addWidget(m_Description, 1);
  fields->addWidget(m_AttachLogs);
  fields->addWidget(buttons);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->addWidget(logo, 0, Qt::AlignTop);
  layout->addLayout(fields, 1);

  if (!name.isEmpty()) m_Name->setText(name);
  if (!email.isEmpty()) m_Email->setText(email);
  if (!description.isEmpty()) m_Description->setPlainText(description);
  m_AttachLogs->setChecked(attachLogs);
  m_Email->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,4}\\b"),
                         QRegularExpression::CaseInsensitiveOption),
      this));
  m_Name->setFocus();
}

QString ReportProblemDialog::GetName() const { return m_Name->text(); }
QString ReportProblemDialog::GetEmail() const { return m_Email->text(); }
QString ReportProblemDialog::GetDescription() const { return m_Description->toPlainText(); }
bool ReportProblemDialog::GetAttachLogs() const { return m_AttachLogs->isChecked(); }

void ReportProblemDialog::accept() {
  // The checks run in this order: email empty, email format, description, then name. Only the
  // first failure is shown, even though the form lists name first.
  if (m_Email->text().isEmpty()) {
    ShowValidationSheet(this, tr("Email verification"), tr("Email cannot be empty."));
  } else if (!m_Email->hasAcceptableInput()) {
    ShowValidationSheet(this, tr("Email verification"), tr("Email format is incorrect."));
  } else if (m_Description->toPlainText().isEmpty()) {
    ShowValidationSheet(this, tr("Description verification"), tr("Description cannot be empty."));
  } else if (m_Name->text().isEmpty()) {
    ShowValidationSheet(this, tr("Name verification"), tr("Name cannot be empty."));
  } else {
    // Emits accepted() without calling QDialog::accept(), so the dialog stays shown and its result
    // is not set. The sender closes it later.
    emit accepted();
  }
}

void ReportProblemDialog::closeEvent(QCloseEvent* event) {
  const QList<QDialog*> sheets = findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly);
  // Only direct children count, so dialogs nested deeper do not block the close.
  if (std::any_of(sheets.begin(), sheets.end(), [](const QDialog* sheet) { return sheet->isVisible(); })) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

#pragma once
// The problem report's form: name, e-mail, description and "Attach logs".
// accept() validates (first failure wins, shown as a sheet on the form) and,
// when all pass, emits accepted() with the form left open: the sending closes
// it. Main thread only.
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

class ReportProblemDialog : public QDialog {
  Q_OBJECT
 public:
  ReportProblemDialog(const QString& name, const QString& email, const QString& description, bool attachLogs,
                      QWidget* parent = nullptr);

  QString GetName() const;
  QString GetEmail() const;
  QString GetDescription() const;
  bool GetAttachLogs() const;

 public slots:
  void accept() override;

 protected:
  // While a sheet blocks the form, a window manager's close waits for it.
  void closeEvent(QCloseEvent* event) override;

 private:
  QLineEdit* m_Name;
  QLineEdit* m_Email;
  QPlainTextEdit* m_Description;
  QCheckBox* m_AttachLogs;
};

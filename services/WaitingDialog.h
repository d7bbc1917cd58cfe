#pragma once
// The small window shown while the installer downloads: icon, message,
// progress bar and one button. Main thread only.
#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

class QWaitingDialog : public QDialog {
  Q_OBJECT

 public:
  QWaitingDialog(const QString& title, QWidget* parent, bool showButton);

  void SetMessage(const QString& text);
  void SetButtonText(const QString& text);

 signals:
  void clicked();
  void closed();

 public slots:
  void setProgress(qint64 received, qint64 total);

 private slots:
  void on_btn_close_clicked();

 protected:
  // Reports the close and lets it happen; the updater decides what it means.
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* m_Message;
  QProgressBar* m_Progress;
  QPushButton* m_Button;
};

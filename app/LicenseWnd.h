#pragma once
// The "Open Source Licenses" window: the compiled-in licence page in a text browser.
#include <QDialog>

class QLabel;
class QPushButton;
class QTextBrowser;
class QWidget;

class QVirtualCamLicenseWnd : public QDialog {
  Q_OBJECT

 public:
  // Main thread only.
  explicit QVirtualCamLicenseWnd(QWidget* parent);

 private:
  QLabel* logo;
  QTextBrowser* textBrowser;
  QPushButton* btn_close;
};

#pragma once
// The first-run window: the product picture with its name and "Installed
// Successfully" painted on it, a "Learn more" link to the online tutorial and OK.
#include <QDialog>

class QLabel;
class QPushButton;
class QWidget;

class QImageBox : public QDialog {
  Q_OBJECT

 public:
  // Main thread only. Centred in its screen's available area.
  explicit QImageBox(QWidget* parent);

 private:
  void CentreInScreen();

  QLabel* label;
  QLabel* help_link;
  QPushButton* pushButton;
};

#pragma once
// The About box: icon, application name, version and copyright line.
#include <QDialog>
#include <QString>

class QLabel;
class QWidget;

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  // Main thread only, as are the setters.
  explicit AboutDialog(QWidget* parent);

  void SetAppName(const QString& name);
  void SetVersion(const QString& version);

 private:
  QLabel* icon;
  QLabel* app_name;
  QLabel* version;
  QLabel* copyright;
};

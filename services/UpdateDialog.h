#pragma once
// The updater's message box: icon, bold title, rich-text message and a row of
// buttons picked by a button-set number (1 to 9; any other number gives none).
// Main thread only.
#include <QDialog>
#include <QList>
#include <QSize>
#include <QString>
#include <memory>

#include "services/UpdateDialogState.h"

class QPushButton;

class QUpdateDialog : public QDialog {
  Q_OBJECT

 public:
  QUpdateDialog(QWidget* parent, const QString& title, const QString& text, int buttonSet,
                Qt::TextFormat format, Qt::WindowFlags flags, QSize fixedSize);
  ~QUpdateDialog() override;

  // Runs the dialog modally; the state of the button that closed it, CANCEL
  // when the window was closed.
  QUpdateDialogState Exec();
  // Opens it window-modally and returns at once.
  void open() override;
  void reject() override;

 signals:
  void onUserAction(QUpdateDialogState state);

 public slots:
  void OnBtnOkClicked();
  void OnBtnCancelClicked();
  void OnBtnYesClicked();
  void OnBtnNoClicked();
  void OnBtnAbortClicked();
  void OnBtnRetryClicked();
  void OnBtnIgnoreClicked();
  void OnBtnAlwaysClicked();

 private:
  struct SButton {
    QPushButton* button;
    bool right;
    bool isDefault;
    bool blue;
  };
  struct SForm;

  void CreateButtons(int buttonSet);
  void Choose(QUpdateDialogState state);

  QList<SButton> m_Buttons;
  QUpdateDialogState m_Result = QUpdateDialogState::CANCEL;
  std::unique_ptr<SForm> m_Form;
};

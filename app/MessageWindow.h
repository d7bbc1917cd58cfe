#pragma once
// The program's own message box: a scrollable rich-text message over a row of
// push buttons picked by a button-set number; it answers with the pressed button.
#include <QDialog>
#include <QList>
#include <QSize>
#include <QString>
#include <cstdint>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// What the window answers. "RECOVER FIRMWARE" answers RETRY.
enum class QVLMessageWindowState : int32_t {
  OK = 1,
  CANCEL = 2,
  YES = 3,
  NO = 4,
  ABORT = 5,
  RETRY = 6,
  IGNORE = 7,
  ALWAYSNEWER = 8,
};

class QVLMessageWindow : public QDialog {
  Q_OBJECT

 public:
  // Button sets 1 to 8; any other number makes no buttons. A fixed size with no
  // negative side fixes the window to it. Main thread only.
  QVLMessageWindow(QWidget* parent, const QString& message, int buttonSet, Qt::TextFormat format,
                   Qt::WindowFlags flags, QSize fixedSize);
  ~QVLMessageWindow() override;

  // Fits the window to its size hint, runs it modally and returns the result.
  QVLMessageWindowState Exec();

  // As tall as the wrapped message and the button row need, within the window's
  // minimum and maximum heights; beyond the maximum the message scrolls.
  QSize sizeHint() const override;

 public slots:
  // Escape and the close button: answers CANCEL.
  void reject() override;

 signals:
  void onUserAction(QVLMessageWindowState state);

 private slots:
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
  };

  void BuildForm();
  void CreateButtons(int buttonSet);
  void Answer(QVLMessageWindowState state);

  QList<SButton> m_Buttons;
  QVLMessageWindowState m_Result = QVLMessageWindowState::CANCEL;

  QVBoxLayout* mainLayout;
  QScrollArea* scrollArea;
  QVBoxLayout* scrollAreaLayout;
  QLabel* label_message;
  QWidget* button_list;
  QHBoxLayout* layout_btn;
  QHBoxLayout* layout_btn_right;
};

#pragma once
// The message box behind every alert. Its buttons answer 1000, 1001, ... in the
// order they were added, and the first one is the default (Return). Escape and
// closing the window choose "Cancel" where there is one, else the first button
// when it is enabled; otherwise they are refused. Without a person the box is
// answered as Escape would answer it.
#include <QList>
#include <QMessageBox>
#include <QString>

class QAbstractButton;

class CAlertBox : public QMessageBox {
  Q_OBJECT

 public:
  // The answer of the first button.
  static constexpr long kFirstButton = 1000;
  // The titles the box itself knows: the one Escape chooses and the one it adds.
  inline static const QString kCancel = QStringLiteral("Cancel");
  inline static const QString kOk = QStringLiteral("Ok");

  explicit CAlertBox(QWidget* parent = nullptr);

  // Texts are shown as written, never as markup.
  void SetMessageText(const QString& text);
  void SetInformativeText(const QString& text);
  void AddButton(const QString& title);
  // False (and nothing changes) for an index out of range.
  bool SetButtonEnabled(int index, bool enabled);
  // Style 2 shows the caution sign badged with the application's icon, any
  // other the application's icon.
  void SetAlertStyle(long style);
  // A widget shown under the texts, above the buttons; the box takes it.
  void SetAccessoryView(QWidget* view);
  bool IsCritical() const { return m_Style == 2; }

  // What is chosen when nobody can answer: the button Escape chooses, when it
  // is enabled ("Cancel" where there is one, so that no question is answered
  // yes for the user); null when nothing can be chosen.
  QAbstractButton* UnattendedChoice() const;
  // A box without buttons shows a single "Ok", as a native alert does.
  void EnsureButton();
  // The answer of the last button chosen; 0 while none has been.
  long Response() const { return m_Response; }

 signals:
  // The box closed with this answer (0 when it closed without a button);
  // emitted from the event loop after the box has closed.
  void Answered(long response);
  // A button was added, enabled or disabled.
  void ButtonsChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QAbstractButton* EscapeChoice() const;
  void ShowIcon();
  void PlaceAccessory();

  QList<QAbstractButton*> m_Buttons;
  QWidget* m_Accessory = nullptr;
  long m_Style = 0;
  long m_Response = 0;
};

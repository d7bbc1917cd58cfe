#include "app/AlertBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

namespace {

// A native critical alert's picture: the caution sign with the application's
// icon at half its size on its lower right corner, drawn at the screen's pixel
// ratio.
QPixmap BadgedCautionSign(const QWidget& box, const QIcon& appIcon, int side) {
  const qreal ratio = box.devicePixelRatioF();
  QPixmap picture(QSize(side, side) * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The style may have the sign only smaller than an alert's icon.
  const QIcon sign = box.style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, &box);
  painter.drawPixmap(QRect(0, 0, side, side), sign.pixmap(QSize(side, side)));
  const int badge = side / 2;
  painter.drawPixmap(QRect(side - badge, side - badge, badge, badge), appIcon.pixmap(QSize(badge, badge)));
  return picture;
}

}  // namespace

CAlertBox::CAlertBox(QWidget* parent) : QMessageBox(parent) {
  setTextFormat(Qt::PlainText);
  ShowIcon();
  connect(this, &QMessageBox::buttonClicked, this,
          [this](QAbstractButton* button) { m_Response = kFirstButton + m_Buttons.indexOf(button); });
  // Answered comes from the event loop, outside the box's own handling of the
  // click, so that its receivers may delete the box or its window.
  connect(this, &QDialog::finished, this, [this] {
    const long response = m_Response;
    QMetaObject::invokeMethod(this, [this, response] { emit Answered(response); }, Qt::QueuedConnection);
  });
}

void CAlertBox::SetMessageText(const QString& text) { setText(text); }

void CAlertBox::SetInformativeText(const QString& text) {
  setInformativeText(text);
  // Qt guesses the informative text's format; server texts may look like markup.
  if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    label->setTextFormat(Qt::PlainText);
}

void CAlertBox::AddButton(const QString& title) {
  const bool cancel = title == kCancel;
  QPushButton* button = addButton(title, cancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
  // Return presses the first button alone, never the one that has the focus.
  button->setAutoDefault(false);
  m_Buttons.append(button);
  if (m_Buttons.size() == 1) setDefaultButton(button);
  emit ButtonsChanged();
}

bool CAlertBox::SetButtonEnabled(int index, bool enabled) {
  if (index < 0 || index >= m_Buttons.size()) return false;
  m_Buttons[index]->setEnabled(enabled);
  emit ButtonsChanged();
  return true;
}

void CAlertBox::SetAlertStyle(long style) {
  m_Style = style;
  ShowIcon();
}

void CAlertBox::SetAccessoryView(QWidget* view) {
  view->setParent(this);
  m_Accessory = view;
}

void CAlertBox::ShowIcon() {
  const QIcon appIcon = QApplication::windowIcon();
  if (appIcon.isNull()) {
    setIcon(IsCritical() ? QMessageBox::Warning : QMessageBox::NoIcon);
    return;
  }
  const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  setIconPixmap(IsCritical() ? BadgedCautionSign(*this, appIcon, side) : appIcon.pixmap(QSize(side, side)));
}

// The message box lays itself out anew whenever its icon or texts change, so
// the accessory joins its layout only when it is shown: under the texts, in
// their column, and the buttons under it.
void CAlertBox::PlaceAccessory() {
  auto* grid = qobject_cast<QGridLayout*>(layout());
  auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("qt_msgbox_buttonbox"));
  auto* lowestText = findChild<QLabel*>(informativeText().isEmpty() ? QStringLiteral("qt_msgbox_label")
                                                                    : QStringLiteral("qt_msgbox_informativelabel"));
  if (!m_Accessory || !grid || !buttons || !lowestText || grid->indexOf(m_Accessory) >= 0) return;
  int row, column, rows, columns;
  grid->getItemPosition(grid->indexOf(lowestText), &row, &column, &rows, &columns);
  grid->removeWidget(buttons);
  grid->addWidget(m_Accessory, row + 1, column);
  grid->addWidget(buttons, row + 2, 0, 1, grid->columnCount());
}

QAbstractButton* CAlertBox::EscapeChoice() const {
  for (QAbstractButton* button : m_Buttons)
    if (button->text() == kCancel) return button;
  if (!m_Buttons.isEmpty() && m_Buttons.first()->isEnabled()) return m_Buttons.first();
  return nullptr;
}

QAbstractButton* CAlertBox::UnattendedChoice() const {
  QAbstractButton* escape = EscapeChoice();
  return escape && escape->isEnabled() ? escape : nullptr;
}

void CAlertBox::EnsureButton() {
  if (m_Buttons.isEmpty()) AddButton(kOk);
}

void CAlertBox::showEvent(QShowEvent* event) {
  EnsureButton();
  PlaceAccessory();
  m_Response = 0;
  QMessageBox::showEvent(event);
}

void CAlertBox::keyPressEvent(QKeyEvent* event) {
  if (!event->matches(QKeySequence::Cancel)) {
    QMessageBox::keyPressEvent(event);
    return;
  }
  // A disabled button ignores the click: the key is refused.
  if (QAbstractButton* button = EscapeChoice()) button->click();
}

void CAlertBox::closeEvent(QCloseEvent* event) {
  // The chosen button closes the box itself; without one it stays open.
  event->ignore();
  if (QAbstractButton* button = EscapeChoice()) button->click();
}

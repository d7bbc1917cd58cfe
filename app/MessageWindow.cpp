/*
 * Implements the message box. BuildForm lays out a scroll area holding a word-wrapped label, above
 * a fixed-height row with a left and a right button group. CreateButtons fills the row from a
 * numbered set and connects each button to a slot chosen by its text. Exec sizes the window from
 * sizeHint and runs it modally. Each button slot goes through Answer, which stores the result,
 * emits onUserAction and accepts. reject stores CANCEL instead.
 */
#include "app/MainThread.h"
#include "app/MessageWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <vector>

namespace {

// The scroll area's minimum height, which the size hint counts besides the message.
constexpr int kMessageMinHeight = 20;
// This is the fixed height of the button row widget, and sizeHint counts it as the row's height.
constexpr int kButtonRowHeight = 62;

// right puts the button in the right-hand group, otherwise it goes in the left one. isDefault
// makes it the dialog's default button.
struct SSetButton {
  const char* text;
  bool right;
  bool isDefault;
};

// Each set's buttons in creation order; the first one created stands rightmost.
const std::map<int, std::vector<SSetButton>>& ButtonSets() {
  // For example, set 4 shows NO then YES on the right and CANCEL alone on the left. YES is the
  // default.
  static const std::map<int, std::vector<SSetButton>> sets = {
      {1, {{"OK", true, true}, {"CANCEL", true, false}}},
      {2, {{"RETRY", true, true}, {"CANCEL", true, false}}},
      {3, {{"YES", true, true}, {"NO", true, false}}},
      {4, {{"YES", true, true}, {"NO", true, false}, {"CANCEL", false, false}}},
      {5, {{"YES", true, true}, {"NO", true, false}, {"ALWAYSNEWER", false, false}}},
      {6, {{"OK", true, true}}},
      {7, {{"CANCEL", true, true}}},
      {8, {{"RECOVER FIRMWARE", true, true}, {"CANCEL", true, false}}},
  };
  return sets;
}

using Slot = void (QVLMessageWindow::*)();

}  // namespace

QVLMessageWindow::QVLMessageWindow(QWidget* parent, const QString& message, int buttonSet, Qt::TextFormat format,
                                   Qt::WindowFlags flags, QSize fixedSize)
    : QDialog(parent) {
  AssertMainThread();
  // The form must be built first, because the message text and the buttons go into the label and
  // layouts it creates.
  BuildForm();
  // A window with no parent is kept on top, so it cannot hide behind other windows.
  setWindowFlags(parent ? flags : flags | Qt::WindowStaysOnTopHint);
  // A default QSize is -1 by -1, so it leaves the window free to resize.
  if (fixedSize.width() >= 0 && fixedSize.height() >= 0) setFixedSize(fixedSize);
  label_message->setOpenExternalLinks(true);
  label_message->setTextFormat(format);
  label_message->setText(message);
  CreateButtons(buttonSet);
}

QVLMessageWindow::~QVLMessageWindow() {
  // Deleting a child widget takes it out of its parent, so the dialog's own teardown does not
  // delete these buttons again.
  for (const SButton& b : m_Buttons) delete b.button;
}

void QVLMessageWindow::BuildForm() {
  setObjectName(QStringLiteral("QVLMessageWindow"));
  setWindowModality(Qt::ApplicationModal);
  resize(420, 287);
  setMinimumSize(420, 0);
  setMaximumSize(900, 720);
  setAutoFillBackground(false);

  mainLayout = new QVBoxLayout(this);
  mainLayout->setObjectName(QStringLiteral("mainLayout"));
  mainLayout->setSpacing(0);
  mainLayout->setContentsMargins(31, 26, 11, 15);

  scrollArea = new QScrollArea(this);
  scrollArea->setObjectName(QStringLiteral("scrollArea"));
  scrollArea->setFrameShape(QFrame::NoFrame);
  // A resizable contents widget follows the viewport's width, so the label wraps to it and only
  // the height scrolls.
  scrollArea->setWidgetResizable(true);
  scrollArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  scrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  scrollArea->setMinimumHeight(kMessageMinHeight);
  auto* contents = new QWidget();
  contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
  scrollAreaLayout = new QVBoxLayout(contents);
  scrollAreaLayout->setObjectName(QStringLiteral("scrollAreaLayout"));
  scrollAreaLayout->setSpacing(0);
  // The 20-pixel right margin keeps the text clear of the edge, and sizeHint subtracts it when it
  // measures the label.
  scrollAreaLayout->setContentsMargins(0, 0, 20, 0);
  label_message = new QLabel(contents);
  label_message->setObjectName(QStringLiteral("label_message"));
  label_message->setWordWrap(true);
  label_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label_message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  label_message->setMouseTracking(true);
  scrollAreaLayout->addWidget(label_message);
  scrollArea->setWidget(contents);
  mainLayout->addWidget(scrollArea);

  button_list = new QWidget(this);
  button_list->setObjectName(QStringLiteral("button_list"));
  button_list->setFixedHeight(kButtonRowHeight);
  auto* row = new QHBoxLayout(button_list);
  row->setSpacing(0);
  row->setContentsMargins(0, 1, 0, 1);
  layout_btn = new QHBoxLayout();
  layout_btn->setObjectName(QStringLiteral("layout_btn"));
  layout_btn->setSpacing(10);
  row->addLayout(layout_btn);
  // The expanding spacer pushes the left group and the right group to opposite ends of the row.
  row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  layout_btn_right = new QHBoxLayout();
  layout_btn_right->setObjectName(QStringLiteral("layout_btn_right"));
  layout_btn_right->setSpacing(10);
  layout_btn_right->setContentsMargins(0, 0, 20, 0);
  row->addLayout(layout_btn_right);
  mainLayout->addWidget(button_list);
}

void QVLMessageWindow::CreateButtons(int buttonSet) {
  const auto set = ButtonSets().find(buttonSet);
  // An unknown set number leaves the row empty.
  if (set == ButtonSets().end()) return;
  for (const SSetButton& entry : set->second)
    m_Buttons.append({new QPushButton(QString::fromLatin1(entry.text)), entry.right, entry.isDefault});

  // Buttons are matched to slots by their text. Every text in ButtonSets has an entry here, since
  // at() throws for a missing one.
  static const std::map<QString, Slot> handlers = {
      {QStringLiteral("OK"), &QVLMessageWindow::OnBtnOkClicked},
      {QStringLiteral("CANCEL"), &QVLMessageWindow::OnBtnCancelClicked},
      {QStringLiteral("YES"), &QVLMessageWindow::OnBtnYesClicked},
      {QStringLiteral("NO"), &QVLMessageWindow::OnBtnNoClicked},
      {QStringLiteral("ABORT"), &QVLMessageWindow::OnBtnAbortClicked},
      {QStringLiteral("RETRY"), &QVLMessageWindow::OnBtnRetryClicked},
      {QStringLiteral("IGNORE"), &QVLMessageWindow::OnBtnIgnoreClicked},
      {QStringLiteral("ALWAYSNEWER"), &QVLMessageWindow::OnBtnAlwaysClicked},
      {QStringLiteral("RECOVER FIRMWARE"), &QVLMessageWindow::OnBtnRetryClicked},
  };
  for (const SButton& b : m_Buttons) {
    b.button->setFixedHeight(30);
    b.button->setMinimumWidth(80);
    // Each button is at least 80 wide and at most its text width plus 20.
    b.button->setMaximumWidth(b.button->sizeHint().width() + 20);
    b.button->setFocusPolicy(Qt::NoFocus);
    connect(b.button, &QPushButton::clicked, this, handlers.at(b.button->text()), Qt::UniqueConnection);
    if (b.isDefault) b.button->setDefault(true);
    // Inserting at the front reverses the right group, so the first button created ends up
    // rightmost.
    if (b.right)
      layout_btn_right->insertWidget(0, b.button);
    else
      layout_btn->addWidget(b.button);
  }
}

QVLMessageWindowState QVLMessageWindow::Exec() {
  AssertMainThread();
  // The window is fitted to the hint once the label holds the message and the buttons exist.
  resize(sizeHint());
  exec();
  return m_Result;
}

QSize QVLMessageWindow::sizeHint() const {
  // Example: a hint of 300 rises to the minimum width of 420, which is under the maximum of 900,
  // so the width is 420.
  int width = std::max(QDialog::sizeHint().width(), minimumSizeHint().width());
  if (minimumWidth() > 0) width = std::max(width, minimumWidth());
  if (maximumWidth() >= minimumWidth()) width = std::min(width, maximumWidth());

  const QMargins outer = mainLayout->contentsMargins();
  const int messageHeight =
      label_message->heightForWidth(width - scrollAreaLayout->contentsMargins().right() - outer.left() - outer.right());
  const int rowHeight = std::clamp(std::max(button_list->sizeHint().height(), button_list->minimumSizeHint().height()),
                                   button_list->minimumHeight(), button_list->maximumHeight());
  // Example: a 100-high message with margins 26 and 15, the 20 minimum and a 62 row gives 223.
  // That lies within the 0 to 720 height range, so it is not changed.
  const int height = std::clamp(kMessageMinHeight + outer.top() + outer.bottom() + messageHeight + rowHeight,
                                minimumHeight(), maximumHeight());
  return {width, height};
}

void QVLMessageWindow::reject() {
  // Escape and the close button end the dialog as rejected, while every button press goes through
  // accept.
  m_Result = QVLMessageWindowState::CANCEL;
  emit onUserAction(m_Result);
  QDialog::reject();
}

void QVLMessageWindow::Answer(QVLMessageWindowState state) {
  // The result is stored before the signal and before accept ends exec, so listeners and Exec both
  // see it.
  m_Result = state;
  emit onUserAction(state);
  accept();
}

void QVLMessageWindow::OnBtnOkClicked() { Answer(QVLMessageWindowState::OK); }
void QVLMessageWindow::OnBtnCancelClicked() { Answer(QVLMessageWindowState::CANCEL); }
void QVLMessageWindow::OnBtnYesClicked() { Answer(QVLMessageWindowState::YES); }
void QVLMessageWindow::OnBtnNoClicked() { Answer(QVLMessageWindowState::NO); }
void QVLMessageWindow::OnBtnAbortClicked() { Answer(QVLMessageWindowState::ABORT); }
void QVLMessageWindow::OnBtnRetryClicked() { Answer(QVLMessageWindowState::RETRY); }
void QVLMessageWindow::OnBtnIgnoreClicked() { Answer(QVLMessageWindowState::IGNORE); }
void QVLMessageWindow::OnBtnAlwaysClicked() { Answer(QVLMessageWindowState::ALWAYSNEWER); }

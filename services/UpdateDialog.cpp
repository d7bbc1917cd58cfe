/*
 * Builds the updater's message box. SForm lays out the icon, title, message and two button rows,
 * and CreateButtons fills the rows from a numbered set. Each button's text picks its slot, and
 * every slot goes through Choose, which records the state, emits onUserAction and accepts. Closing
 * the window goes through reject instead: it emits CANCEL and leaves the stored result unchanged,
 * which is CANCEL unless a button set it. Exec returns that stored result after a modal run; open
 * returns at once, so its caller learns the choice only from onUserAction.
 */
#include "services/UpdateDialog.h"

#include <QCheckBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVariant>
#include <QVBoxLayout>

#include "app/MainThread.h"

namespace {

// right puts the button in the right-hand row, isDefault makes it the dialog's default, and blue
// sets the btn_style property that the style sheet colours.
struct SButtonSpec {
  const char* text;
  bool right;
  bool isDefault;
  bool blue;
};

// Right-hand buttons are inserted at the front of their row, so they show in reverse: set 1 reads
// CANCEL then OK from left to right. Left-hand buttons keep their order.
QList<SButtonSpec> ButtonSet(int set) {
  switch (set) {
    case 1:
      return {{"OK", true, true, true}, {"CANCEL", true, false, false}};
    case 2:
      return {{"RETRY", true, true, true}, {"CANCEL", true, false, false}};
    case 3:
      return {{"YES", true, true, true}, {"NO", true, false, false}};
    case 4:
      return {{"YES", true, true, true}, {"NO", true, false, false}, {"CANCEL", false, false, false}};
    case 5:
      return {{"YES", true, true, true}, {"NO", true, false, false}, {"ALWAYSNEWER", false, false, false}};
    case 6:
      return {{"OK", true, true, false}};
    case 7:
      return {{"CANCEL", true, true, false}};
    case 8:
      return {{"RECOVER FIRUDARE", true, true, true}, {"CANCEL", true, false, false}};
    case 9:
      return {{"Install Update", true, true, true},
              {"Remind Me Later", true, false, false},
              {"Skip This Version", false, false, false}};
    default:
      return {};
  }
}

// The slot a button's text leads to; null for a text of no state.
const char* SlotFor(const QString& text) {
  // Several texts share a state: Install Update gives OK, Skip This Version gives CANCEL and
  // Remind Me Later gives NO. The updater's proposal relies on this to tell install, skip and
  // remind apart.
  static const std::pair<const char*, const char*> kSlots[] = {
      {"OK", SLOT(OnBtnOkClicked())},           {"Install Update", SLOT(OnBtnOkClicked())},
      {"CANCEL", SLOT(OnBtnCancelClicked())},   {"Skip This Version", SLOT(OnBtnCancelClicked())},
      {"YES", SLOT(OnBtnYesClicked())},         {"NO", SLOT(OnBtnNoClicked())},
      {"Remind Me Later", SLOT(OnBtnNoClicked())}, {"ABORT", SLOT(OnBtnAbortClicked())},
      {"RETRY", SLOT(OnBtnRetryClicked())},     {"RECOVER FIRUDARE", SLOT(OnBtnRetryClicked())},
      {"IGNORE", SLOT(OnBtnIgnoreClicked())},   {"ALWAYSNEWER", SLOT(OnBtnAlwaysClicked())},
  };
  // Texts must match exactly, case included; the first entry with the text wins.
  for (const auto& [buttonText, slot] : kSlots)
    if (text == QLatin1String(buttonText)) return slot;
  return nullptr;
}

// The buttons marked "btn_style" blue are the ones the dialog wants pressed.
constexpr char kBlueButtons[] =
    "QPushButton[btn_style=\"blue\"] { background-color: #2a7ae2; color: white; border: 1px solid #1c62c0;"
    " border-radius: 4px; padding: 0 12px; }"
    "QPushButton[btn_style=\"blue\"]:pressed { background-color: #1c62c0; }";

QFont ArialFont(int points, bool bold) {
  QFont font(QStringLiteral("Arial"), points);
  font.setBold(bold);
  return font;
}

}  // namespace

// The widgets are created as the dialog's children and the layouts end up under its top layout, so
// the dialog deletes them; the struct only keeps pointers.
struct QUpdateDialog::SForm {
  QLabel* logo;
  QLabel* title;
  QLabel* message;
  QScrollArea* scrollArea;
  QCheckBox* checkBox;
  QHBoxLayout* buttonsLeft;
  QHBoxLayout* buttonsRight;

  explicit SForm(QDialog* dialog) {
    dialog->setObjectName(QStringLiteral("QUpdateDialog"));
    // The width is fixed at 575; the height may grow up to 720 for a long message.
    dialog->resize(575, 191);
    dialog->setMinimumWidth(575);
    dialog->setMaximumSize(575, 720);
    // The updater's RunDialog sets the window title again after construction.
    dialog->setWindowTitle(QStringLiteral("DISPLAY_NAME"));
    dialog->setStyleSheet(QLatin1String(kBlueButtons));

    logo = new QLabel(dialog);
    logo->setObjectName(QStringLiteral("logo_2"));
    logo->setFixedSize(64, 64);
    logo->setPixmap(QPixmap(QStringLiteral(":/images/icon-macos.png")));
    logo->setScaledContents(true);

    title = new QLabel(QStringLiteral("A new version of DISPLAY_NAME available!"), dialog);
    title->setObjectName(QStringLiteral("lbl_message_2"));
    title->setFont(ArialFont(12, true));

    message = new QLabel(QStringLiteral("<html><head/><body><p>Message</p></body></html>"), dialog);
    message->setObjectName(QStringLiteral("label_message"));
    message->setFont(ArialFont(11, false));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    scrollArea = new QScrollArea(dialog);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    checkBox = new QCheckBox(dialog);
    checkBox->setObjectName(QStringLiteral("checkBox"));

    buttonsLeft = new QHBoxLayout;
    buttonsLeft->setObjectName(QStringLiteral("layout_btn"));
    buttonsLeft->setSpacing(10);
    buttonsRight = new QHBoxLayout;
    buttonsRight->setObjectName(QStringLiteral("layout_btn_right"));
    buttonsRight->setSpacing(10);

    auto* right = new QVBoxLayout;
    right->addWidget(title);
    // Stretch 1 gives the message any extra height.
    right->addWidget(message, 1);
    right->addWidget(scrollArea);
    right->addWidget(checkBox);
    auto* top = new QHBoxLayout;
    top->addWidget(logo, 0, Qt::AlignTop);
    top->addLayout(right, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addLayout(buttonsLeft);
    // The stretch pushes the two button rows to opposite edges.
    bottom->addStretch(1);
    bottom->addLayout(buttonsRight);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);
  }
};

QUpdateDialog::QUpdateDialog(QWidget* parent, const QString& title, const QString& text, int buttonSet,
                             Qt::TextFormat format, Qt::WindowFlags flags, QSize fixedSize)
    : QDialog(parent), m_Form(std::make_unique<SForm>(this)) {
  AssertMainThread();
  // A parentless dialog gets the stay-on-top hint in addition to the given flags.
  setWindowFlags(parent ? flags : flags | Qt::WindowStaysOnTopHint);
  m_Form->scrollArea->hide();
  m_Form->checkBox->hide();
  // A negative width or height, as in QSize(-1, -1), leaves the size free within the form's
  // limits.
  if (fixedSize.width() >= 0 && fixedSize.height() >= 0) {
    setMinimumSize(fixedSize);
    setMaximumSize(fixedSize);
  }
  m_Form->message->setOpenExternalLinks(true);
  m_Form->title->setText(title);
  m_Form->message->setTextFormat(format);
  m_Form->message->setText(text);
  CreateButtons(buttonSet);
}

// The buttons are created without a parent. Deleting a widget detaches it from any parent the
// layouts gave it, so the base destructor does not delete them again.
QUpdateDialog::~QUpdateDialog() {
  for (const SButton& entry : m_Buttons) delete entry.button;
}

void QUpdateDialog::CreateButtons(int buttonSet) {
  for (const SButtonSpec& spec : ButtonSet(buttonSet))
    m_Buttons.append({new QPushButton(QString::fromLatin1(spec.text)), spec.right, spec.isDefault, spec.blue});
  for (const SButton& entry : m_Buttons) {
    QPushButton* button = entry.button;
    button->setFixedHeight(30);
    button->setMinimumWidth(80);
    button->setMaximumWidth(button->sizeHint().width() + 20);
    // With no button able to take focus, Return goes to the default button.
    button->setFocusPolicy(Qt::NoFocus);
    // A text with no slot gets a button that closes nothing.
    if (const char* slot = SlotFor(button->text()))
      connect(button, SIGNAL(clicked()), this, slot, Qt::UniqueConnection);
    if (entry.isDefault) button->setDefault(true);
    if (entry.blue) button->setProperty("btn_style", QStringLiteral("blue"));
    if (entry.right)
      m_Form->buttonsRight->insertWidget(0, button);
    else
      m_Form->buttonsLeft->addWidget(button, 0, Qt::AlignLeft);
  }
}

QUpdateDialogState QUpdateDialog::Exec() {
  AssertMainThread();
  // adjustSize first fits the dialog to its message within the minimum and maximum sizes.
  adjustSize();
  exec();
  return m_Result;
}

void QUpdateDialog::open() {
  AssertMainThread();
  adjustSize();
  QDialog::open();
}

void QUpdateDialog::reject() {
  // Escape and the close box come here: CANCEL is emitted, but m_Result keeps its value.
  emit onUserAction(QUpdateDialogState::CANCEL);
  QDialog::reject();
}

void QUpdateDialog::Choose(QUpdateDialogState state) {
  // m_Result is set before the signal so it is in place for Exec. accept ends exec with a non-zero
  // result, which RunDialog reads as closed by a button.
  m_Result = state;
  emit onUserAction(state);
  accept();
}

void QUpdateDialog::OnBtnOkClicked() { Choose(QUpdateDialogState::OK); }
void QUpdateDialog::OnBtnCancelClicked() { Choose(QUpdateDialogState::CANCEL); }
void QUpdateDialog::OnBtnYesClicked() { Choose(QUpdateDialogState::YES); }
void QUpdateDialog::OnBtnNoClicked() { Choose(QUpdateDialogState::NO); }
void QUpdateDialog::OnBtnAbortClicked() { Choose(QUpdateDialogState::ABORT); }
void QUpdateDialog::OnBtnRetryClicked() { Choose(QUpdateDialogState::RETRY); }
void QUpdateDialog::OnBtnIgnoreClicked() { Choose(QUpdateDialogState::IGNORE); }
void QUpdateDialog::OnBtnAlwaysClicked() { Choose(QUpdateDialogState::ALWAYS); }

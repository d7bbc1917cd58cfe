/*
 * Builds the first-run dialog: a stored picture with the display name and a success line painted
 * onto it, a rich-text link opened in the system browser, and OK, which closes the dialog through
 * accept. The window is then centred in its screen's available area.
 */
#include "app/ImageBox.h"

#include <QColor>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/AppIdentity.h"
#include "app/MainThread.h"

namespace {

// Paints into the loaded pixmap at fixed pixel positions, so the text lines up with the picture's
// own size; the label then scales the result to 1024x600.
QPixmap FirstRunPicture() {
  QPixmap picture(QStringLiteral(":/images/zuno cam - mac.png"));
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor(QStringLiteral("#0A083A")));
  QFont font;
  font.setPixelSize(40);
  font.setWeight(57);
  font.setLetterSpacing(QFont::PercentageSpacing, 110);
  painter.setFont(font);
  painter.drawText(QPoint(57, 268), kDisplayName);
  painter.drawText(QPoint(57, 318), QStringLiteral("Installed Successfully"));
  return picture;
}

}  // namespace

QImageBox::QImageBox(QWidget* parent) : QDialog(parent) {
  AssertMainThread();
  setObjectName(QStringLiteral("QImageBox"));
  // The width 1042 is the 1024-pixel label plus two 9-pixel margins.
  setFixedSize(1042, 660);
  setWindowTitle(kDisplayName);

  label = new QLabel(this);
  label->setObjectName(QStringLiteral("label"));
  label->setFixedSize(1024, 600);
  label->setScaledContents(true);
  label->setPixmap(FirstRunPicture());

  help_link = new QLabel(this);
  help_link->setObjectName(QStringLiteral("help_link"));
  help_link->setFixedHeight(20);
  help_link->setTextFormat(Qt::RichText);
  help_link->setText(QStringLiteral("<a href=\"%1\">Learn more</a>").arg(QStringLiteral(ZUNO_TUTORIAL_URL)));
  help_link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                     Qt::LinksAccessibleByKeyboard);
  help_link->setOpenExternalLinks(true);

  pushButton = new QPushButton(QStringLiteral("OK"), this);
  pushButton->setObjectName(QStringLiteral("pushButton"));
  connect(pushButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(9);
  layout->setContentsMargins(9, 9, 9, 9);
  layout->addWidget(label);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  row->addWidget(help_link);
  row->addWidget(pushButton);
  layout->addLayout(row);

  CentreInScreen();
}

void QImageBox::CentreInScreen() {
  const QRect available = screen()->availableGeometry();
  // The frame is first shrunk to the available area, so a window too large for the screen lands at
  // that area's top-left corner rather than off its edges.
  QRect frame(QPoint(), frameGeometry().size().boundedTo(available.size()));
  frame.moveCenter(available.center());
  move(frame.topLeft());
}

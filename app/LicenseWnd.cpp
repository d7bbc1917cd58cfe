/*
 * Builds the licence dialog in code. A fixed 64-by-64 logo sits at the top of a left column, held
 * there by an expanding spacer. The right column holds a text browser showing the compiled-in
 * licence page, and below it an OK button that a spacer pushes to the right edge. OK accepts the
 * dialog.
 */
#include "app/LicenseWnd.h"
#include "app/MainThread.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

QVirtualCamLicenseWnd::QVirtualCamLicenseWnd(QWidget* parent) : QDialog(parent) {
  AssertMainThread();
  setObjectName(QStringLiteral("QVirtualCamLicenseWnd"));
  resize(790, 521);
  // A plain window flag makes the dialog a top-level window with its own frame, even when it has a
  // parent.
  setWindowFlags(Qt::Window);
  setWindowTitle(QStringLiteral("Open Source Licenses"));

  logo = new QLabel(this);
  logo->setObjectName(QStringLiteral("logo"));
  logo->setFixedSize(64, 64);
  logo->setPixmap(QPixmap(QStringLiteral(":/images/icon-macos.png")));
  logo->setScaledContents(true);

  textBrowser = new QTextBrowser(this);
  textBrowser->setObjectName(QStringLiteral("textBrowser"));
  // A link in the licence page opens in the system browser instead of replacing the page in the
  // browser.
  textBrowser->setOpenExternalLinks(true);
  textBrowser->setSource(QUrl(QStringLiteral("qrc:/FWOpenSourceLicenses.html")));

  btn_close = new QPushButton(QStringLiteral("OK"), this);
  btn_close->setObjectName(QStringLiteral("btn_close"));
  btn_close->setMinimumHeight(24);
  connect(btn_close, &QPushButton::clicked, this, &QDialog::accept);

  auto* left = new QVBoxLayout();
  left->setContentsMargins(0, 0, 0, 0);
  left->addWidget(logo);
  left->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(0);
  buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  buttons->addWidget(btn_close);

  auto* right = new QVBoxLayout();
  // The left margin of 26 sets the gap between the logo column and the text.
  right->setContentsMargins(26, 0, 0, 0);
  right->setSpacing(14);
  right->addWidget(textBrowser);
  right->addLayout(buttons);

  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left);
  layout->addLayout(right);
}

/*
 * Builds a fixed-width progress window with a 64-pixel logo on the left and, on the right, a bold
 * message, a progress bar without text and a right-aligned button. A click on the button reaches
 * on_btn_close_clicked through the name-based connection and goes out as clicked(). Closing the
 * window emits closed(). setProgress takes byte counts as (received, total).
 */
#include "services/WaitingDialog.h"

#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/MainThread.h"

QWaitingDialog::QWaitingDialog(const QString& title, QWidget* parent, bool showButton) : QDialog(parent) {
  AssertMainThread();
  setObjectName(QStringLiteral("QWaitingDialog"));
  setWindowTitle(QStringLiteral("DISPLAY_NAME"));
  setFixedWidth(400);
  setMinimumHeight(108);
  setMaximumHeight(124);

  auto* logo = new QLabel(this);
  logo->setObjectName(QStringLiteral("logo"));
  logo->setFixedSize(64, 64);
  logo->setPixmap(QPixmap(QStringLiteral(":/images/icon-macos.png")));
  logo->setScaledContents(true);

  // The message reads "Ready To Install" until SetMessage replaces it.
  m_Message = new QLabel(QStringLiteral("Ready To Install"), this);
  m_Message->setObjectName(QStringLiteral("lbl_message"));
  QFont bold(QStringLiteral("Arial"), 12);
  bold.setBold(true);
  m_Message->setFont(bold);

  m_Progress = new QProgressBar(this);
  m_Progress->setObjectName(QStringLiteral("progressBar"));
  m_Progress->setFixedHeight(10);
  m_Progress->setValue(0);
  m_Progress->setTextVisible(false);

  m_Button = new QPushButton(QStringLiteral("CANCEL"), this);
  // connectSlotsByName binds on_btn_close_clicked to this button by this object name, so the name
  // and the slot name must change together.
  m_Button->setObjectName(QStringLiteral("btn_close"));
  m_Button->setMinimumHeight(24);

  auto* right = new QVBoxLayout;
  right->addWidget(m_Message);
  right->addWidget(m_Progress);
  right->addWidget(m_Button, 0, Qt::AlignRight);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->addWidget(logo, 0, Qt::AlignTop);
  layout->addLayout(right, 1);

  // The form's own slot naming, connected by name as a generated form would.
  QMetaObject::connectSlotsByName(this);
  // The caller's title replaces the one set at the top.
  setWindowTitle(title);
  // The button is hidden, not removed, so SetButtonText still works on it.
  if (!showButton) m_Button->hide();
  setWindowFlags(Qt::Dialog);
}

void QWaitingDialog::SetMessage(const QString& text) { m_Message->setText(text); }

void QWaitingDialog::SetButtonText(const QString& text) { m_Button->setText(text); }

void QWaitingDialog::setProgress(qint64 received, qint64 total) {
  // The maximum changes only when total changes. For example, received 512 of total 2048 fills a
  // quarter of the bar. A total of 0 makes minimum and maximum equal, which QProgressBar shows as
  // a busy indicator.
  if (static_cast<int>(total) != m_Progress->maximum()) m_Progress->setMaximum(static_cast<int>(total));
  m_Progress->setValue(static_cast<int>(received));
}

void QWaitingDialog::on_btn_close_clicked() { emit clicked(); }

void QWaitingDialog::closeEvent(QCloseEvent* event) {
  emit closed();
  // The signal goes out before the close is accepted, so receivers run while the window is still
  // shown.
  event->accept();
}

#include "app/DebugDialog.h"

#include <QListWidget>
#include <QMetaObject>
#include <QThread>
#include <QVBoxLayout>

namespace {
constexpr int kMaxDebugLines = 20;
}

DebugDialog::DebugDialog(QWidget* parent) : QDialog(parent), msg_list(new QListWidget(this)) {
  msg_list->setObjectName(QStringLiteral("msg_list"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(msg_list);
}

DebugDialog::~DebugDialog() = default;

void DebugDialog::AddDebugMessage(const QString& text) {
  bool postCall;
  {
    CMutexLock lock(m_PendingMutex);
    // One queued call serves every line that arrives before it runs.
    postCall = m_Pending.isEmpty();
    m_Pending.append(text);
  }
  if (QThread::currentThread() == thread())
    AppendPending();
  else if (postCall)
    QMetaObject::invokeMethod(this, [this] { AppendPending(); }, Qt::QueuedConnection);
}

void DebugDialog::AppendPending() {
  QStringList lines;
  {
    CMutexLock lock(m_PendingMutex);
    lines.swap(m_Pending);
  }
  for (const QString& line : lines) {
    msg_list->addItem(line);
    while (msg_list->count() > kMaxDebugLines) delete msg_list->takeItem(0);
  }
}

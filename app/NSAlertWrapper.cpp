#include "app/NSAlertWrapper.h"

#include <utility>

#include "app/AlertBox.h"
#include "app/AlertPresenter.h"
#include "app/MainThread.h"
#include "app/WriteLog.h"

NSAlertWrapper::NSAlertWrapper() : m_Box(new CAlertBox) {
  AssertMainThread();
  QObject::connect(m_Box, &CAlertBox::Answered, m_Box, [this](long response) {
    // The completion may delete this wrapper: it runs from a copy, as the last step.
    std::function<void(long)> completion = std::exchange(m_Completion, nullptr);
    if (completion) completion(response);
  });
}

NSAlertWrapper::~NSAlertWrapper() {
  if (!m_Box) return;
  // Nothing of the box may reach this wrapper any more; it may be in the middle
  // of its own signal, so it goes from the event loop.
  QObject::disconnect(m_Box, &CAlertBox::Answered, nullptr, nullptr);
  m_Box->hide();
  m_Box->deleteLater();
}

void NSAlertWrapper::SetMessageText(const std::string& text) {
  if (m_Box) m_Box->SetMessageText(QString::fromStdString(text));
}

void NSAlertWrapper::SetInformativeText(const std::string& text) {
  if (m_Box) m_Box->SetInformativeText(QString::fromStdString(text));
}

void NSAlertWrapper::AddButton(const std::string& title) {
  if (m_Box) m_Box->AddButton(QString::fromStdString(title));
}

void NSAlertWrapper::SetAlertStyle(long style) {
  if (m_Box) m_Box->SetAlertStyle(style);
}

void NSAlertWrapper::BeginSheet(QWidget* view, std::function<void(long)> completion) {
  if (!m_Box) return;
  m_Completion = std::move(completion);
  OpenAlertSheet(*m_Box, view);
}

bool NSAlertWrapper::RunModal() { return m_Box && RunAlertModal(*m_Box) == CAlertBox::kFirstButton; }

void NSAlertWrapper::SetButtonEnabled(int index, bool enabled) {
  if (m_Box && !m_Box->SetButtonEnabled(index, enabled))
    WriteLog(QStringLiteral("NSAlertWrapper: no button %1 to %2").arg(index).arg(enabled ? "enable" : "disable"), 1);
}

#pragma once
// The application's debug window; for now only its list of the last DEBUG lines.
#include <QDialog>
#include <QString>
#include <QStringList>

#include "base/Logger.h"
#include "base/MutexGuard.h"

class QListWidget;

class DebugDialog : public QDialog, public webcam_log::IDebugObserver {
  Q_OBJECT

 public:
  explicit DebugDialog(QWidget* parent = nullptr);
  ~DebugDialog() override;

  // Appends the text as the last row and keeps the newest 20. Callable from any
  // thread: the list belongs to the main thread, so lines from other threads reach
  // it by a queued call, in the order of the calls.
  void AddDebugMessage(const QString& text) override;

 private:
  void AppendPending();

  QListWidget* msg_list;
  CMutexGuard m_PendingMutex;
  QStringList m_Pending GUARDED_BY(m_PendingMutex);
};

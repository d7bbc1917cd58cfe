#pragma once
// The file logger: the log manager's observer for the whole run. Appends stamped
// lines to "webcam.log" in the log folder, copies them to standard output and hands
// DEBUG lines to an observer (the application's debug window).
#include <QFile>
#include <QString>

#include "base/WLogManager.h"

namespace webcam_log {

// Takes each DEBUG line, stamped, on the thread that logged it.
class IDebugObserver {
 public:
  virtual void AddDebugMessage(const QString& text) = 0;

 protected:
  ~IDebugObserver() = default;
};

class CLogger final : public utils::CWLogManager::IObserver {
 public:
  // `folder` ends in "/"; `debugDialog` outlives the logger.
  CLogger(const QString& folder, IDebugObserver* debugDialog);
  ~CLogger();
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;

  void Write(uint32_t level, const wchar_t* text, size_t length) override;
  void Flush() override;

 private:
  QString m_Folder;
  IDebugObserver* m_DebugDialog;
  QFile m_File;
};

}  // namespace webcam_log

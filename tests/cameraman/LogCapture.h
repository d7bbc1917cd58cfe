/*
 * Records each log line written while an instance exists: the member manager reports to this
 * observer, Write appends under a mutex, and Count scans a copy taken by Lines.
 */
#pragma once
// Collects the lines that reach the process's log while it is alive.
#include <QString>
#include <QStringList>

#include <mutex>

#include "base/WLogManager.h"

class CLogCapture : public utils::CWLogManager::IObserver {
 public:
  CLogCapture() : m_Manager(this) {}
  void Write(uint32_t, const wchar_t* text, size_t length) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Lines.append(QString::fromWCharArray(text, int(length)));
  }
  void Flush() override {}
  QStringList Lines() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Lines;
  }
  int Count(const QString& part) const {
    int n = 0;
    for (const QString& line : Lines()) n += line.contains(part) ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex m_Mutex;
  QStringList m_Lines;
  // Declared last, so the mutex and the list exist before the manager can call Write.
  utils::CWLogManager m_Manager;
};

/*
 * Installs itself as the log observer for its whole lifetime through m_Manager and keeps each line
 * with its level, turning characters above 0x7F into '?'. Count scans a copy taken under the
 * mutex.
 */
#pragma once
// Collects the lines written through the log manager while it lives.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/WLogManager.h"

class CLogCapture : public utils::CWLogManager::IObserver {
 public:
  CLogCapture() : m_Manager(this) {}

  void Write(uint32_t level, const wchar_t* text, size_t length) override {
    std::string line;
    for (size_t i = 0; i < length; ++i) line += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Lines.emplace_back(level, line);
  }
  void Flush() override {}

  std::vector<std::pair<uint32_t, std::string>> Lines() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Lines;
  }
  // Lines holding `part`, at the given level.
  int Count(const std::string& part, uint32_t level = 0) {
    int n = 0;
    for (const auto& line : Lines()) n += line.first == level && line.second.find(part) != std::string::npos;
    return n;
  }

 private:
  std::mutex m_Mutex;
  std::vector<std::pair<uint32_t, std::string>> m_Lines;
  // Declared last, so it is destroyed first and removes the observer before the mutex and list go.
  utils::CWLogManager m_Manager;
};

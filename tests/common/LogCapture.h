#pragma once
// Collects the lines written through the log manager while it lives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "base/WLogManager.h"

namespace test_common {

class CLogCapture : public utils::CWLogManager::IObserver {
 public:
  struct SLine {
    uint32_t level;
    std::string text;  // UTF-8
  };

  CLogCapture() : m_Manager(this) {}

  void Write(uint32_t level, const wchar_t* text, size_t length) override;
  void Flush() override {}

  std::vector<SLine> Lines() const;
  // Every line's text, one a line, to show when a test fails.
  std::string Text() const;
  // Lines holding `part`; at `level` alone when one is given.
  int Count(const std::string& part, std::optional<uint32_t> level = std::nullopt) const;
  // Whether a line reads `text` exactly.
  bool Has(const std::string& text) const;

 private:
  mutable base::CMutex m_Mutex;
  std::vector<SLine> m_Lines GUARDED_BY(m_Mutex);
  utils::CWLogManager m_Manager;
};

}  // namespace test_common

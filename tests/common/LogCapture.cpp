/*
 * Each Write converts the wide text to UTF-8 and appends it under the mutex. The readers copy the
 * lines under that mutex and search the copy, so no scan holds the lock.
 */
#include "tests/common/LogCapture.h"

#include <QString>

#include <utility>

namespace test_common {

void CLogCapture::Write(uint32_t level, const wchar_t* text, size_t length) {
  // The conversion happens before locking, so the lock covers only the append.
  std::string line = QString::fromWCharArray(text, static_cast<int>(length)).toStdString();
  base::CLockGuard lock(m_Mutex);
  m_Lines.push_back({level, std::move(line)});
}

std::vector<CLogCapture::SLine> CLogCapture::Lines() const {
  base::CLockGuard lock(m_Mutex);
  return m_Lines;
}

std::string CLogCapture::Text() const {
  std::string text;
  for (const SLine& line : Lines()) text += line.text + "\n";
  return text;
}

int CLogCapture::Count(const std::string& part, std::optional<uint32_t> level) const {
  int n = 0;
  // The bool adds 1 for each line that matches both conditions.
  for (const SLine& line : Lines()) n += (!level || line.level == *level) && line.text.find(part) != std::string::npos;
  return n;
}

bool CLogCapture::Has(const std::string& text) const {
  for (const SLine& line : Lines())
    if (line.text == text) return true;
  return false;
}

}  // namespace test_common

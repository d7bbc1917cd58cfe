#include "tests/common/LogCapture.h"

namespace test_common {
namespace {

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

void CLogCapture::Write(uint32_t level, const wchar_t* text, size_t length) {
  std::string line;
  for (size_t i = 0; i < length; ++i) AppendUtf8(line, static_cast<uint32_t>(text[i]));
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
  for (const SLine& line : Lines()) n += (!level || line.level == *level) && line.text.find(part) != std::string::npos;
  return n;
}

}  // namespace test_common

/*
 * Parses a positional format once into a list of text chunks. Each placeholder opens a new chunk,
 * and that chunk's iterator is filed under the placeholder's number. Each Arg call then takes the
 * lowest unfilled number and merges its text and each of its chunks into the chunk before.
 * Example: "a%1%b%0%c" gives chunks a, b, c, with number 0 at c and number 1 at b; Arg("X") leaves
 * a, bXc, and Arg("Y") leaves aYbXc. std::list keeps the stored iterators valid while other chunks
 * are erased.
 */
#include "base/FmtTxt.h"

#include <cassert>
#include <cstring>
#include <locale>
#include <sstream>

#include "base/Exceptions.h"

namespace {
// The table holds one entry per number up to the highest; formats use small numbers.
constexpr uint32_t kMaxArgNumber = 1023;
}  // namespace

FmtTxt::FmtTxt(const char* format) {
  try {
    Parse(format);
  } catch (const base::CParseError&) {
    // A malformed format is logged as it was written.
    m_ArgChunkTable.clear();
    m_TxtChunks.clear();
    m_TxtChunks.emplace_back(format);
  }
}

FmtTxt::~FmtTxt() = default;

void FmtTxt::Parse(const char* format) {
  // The first chunk holds the text before any placeholder.
  m_TxtChunks.emplace_back();
  const char* p = format;
  while ((p = ParseText(p)) != nullptr) {
    const char* close = std::strchr(p, '%');
    if (close == nullptr) throw base::CParseError("closing '%' expected in format string");
    const uint32_t number = ParseNumber(p, close);
    if (number > kMaxArgNumber) throw base::CParseError("argument number out of range");
    // A number that never appears gets an empty place list, so it still uses up one Arg call.
    if (m_ArgChunkTable.size() < size_t(number) + 1) m_ArgChunkTable.resize(size_t(number) + 1);
    // Appends an empty chunk; the literal text after the placeholder goes into it.
    m_ArgChunkTable[number].push_back(m_TxtChunks.emplace(m_TxtChunks.end()));
    p = close + 1;
  }
}

// Copies literal text into the current (last) chunk. Returns the start of a
// placeholder's number, or null at the end of the format.
const char* FmtTxt::ParseText(const char* p) {
  std::string& chunk = m_TxtChunks.back();
  for (;;) {
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      chunk.append(p);
      return nullptr;
    }
    chunk.append(p, percent);
    if (percent[1] == '\0') throw base::CParseError("end of format string after '%'");
    // "%%" stays in this chunk as one '%'. Any other character begins a placeholder number.
    if (percent[1] != '%') return percent + 1;
    chunk.push_back('%');
    p = percent + 2;
  }
}

uint32_t FmtTxt::ParseNumber(const char* begin, const char* end) {
  if (begin == end) throw base::CUnexpectedEndOfBuffer("number string is empty");
  uint32_t value = 0;
  for (const char* p = begin; p != end; ++p) {
    if (*p < '0' || *p > '9') throw base::CParseError("decimal character expected");
    const uint32_t digit = uint32_t(*p - '0');
    // Stops wraparound, which could otherwise bring a huge number back under the 1023 limit.
    if (value > (UINT32_MAX - digit) / 10)
      throw base::CParseError("number represented by a string is greater than maximum value");
    value = value * 10 + digit;
  }
  return value;
}

FmtTxt& FmtTxt::Arg(const char* text, size_t length) {
  if (m_ArgChunkTable.empty()) return *this;
  // Each place was opened by this number's placeholder, so the chunk before it ends where the
  // placeholder stood.
  for (ChunkList::iterator place : m_ArgChunkTable.front()) {
    ChunkList::iterator before = std::prev(place);
    before->append(text, length).append(*place);
    m_TxtChunks.erase(place);
  }
  m_ArgChunkTable.pop_front();
  return *this;
}

FmtTxt& FmtTxt::Arg(const char* text) { return Arg(text, std::strlen(text)); }
FmtTxt& FmtTxt::Arg(const std::string& text) { return Arg(text.data(), text.size()); }

template <typename T>
FmtTxt& FmtTxt::ArgValue(const T& value) {
  if (m_ArgChunkTable.empty()) return *this;
  std::ostringstream stream;
  // Uses the classic locale and fixed notation with six decimals: 1.5 becomes "1.500000", a bool
  // becomes "1" or "0", and integers are unaffected.
  stream.imbue(std::locale::classic());
  stream.setf(std::ios::fixed, std::ios::floatfield);
  stream.precision(6);
  stream << value;
  return Arg(stream.str());
}

FmtTxt& FmtTxt::Arg(uint32_t value) { return ArgValue(value); }
FmtTxt& FmtTxt::Arg(int32_t value) { return ArgValue(value); }
FmtTxt& FmtTxt::Arg(long value) { return ArgValue(value); }
FmtTxt& FmtTxt::Arg(long long value) { return ArgValue(value); }
FmtTxt& FmtTxt::Arg(unsigned long value) { return ArgValue(value); }
FmtTxt& FmtTxt::Arg(unsigned long long value) { return ArgValue(value); }
FmtTxt& FmtTxt::Arg(double value) { return ArgValue(value); }
FmtTxt& FmtTxt::Arg(bool value) { return ArgValue(value); }
FmtTxt& FmtTxt::Arg(const void* value) { return ArgValue(value); }

const std::string& FmtTxt::Str() {
  assert(m_TxtChunks.size() == 1);
  assert(m_ArgChunkTable.empty());
  // Without assertions, numbers never given are filled with empty text.
  while (!m_ArgChunkTable.empty()) Arg("", 0);
  return m_TxtChunks.front();
}

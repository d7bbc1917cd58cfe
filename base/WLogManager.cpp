/*
 * Converts each UTF-8 line to wide characters and passes it, under g_LogMutex, to the one observer
 * that a CWLogManager installed, or else to an observer that drops everything. LogStream is a
 * separate path: it gathers writes into lines for a function-pointer sink, and the global
 * g_LogStream uses a sink that discards them.
 */
#include "base/WLogManager.h"

#include <cassert>
#include <string>

#include "base/MutexGuard.h"

namespace {

class CEmptyLogObserver final : public utils::CWLogManager::IObserver {
 public:
  void Write(uint32_t, const wchar_t*, size_t) override {}
  void Flush() override {}
};

CEmptyLogObserver g_EmptyLogObserver;
CMutexGuard g_LogMutex;
// Starts at the empty observer, and the destructor puts it back, so Write never needs a null
// check.
utils::CWLogManager::IObserver* g_pWLogObserver GUARDED_BY(g_LogMutex) = &g_EmptyLogObserver;

constexpr wchar_t kReplacement = 0xFFFD;

// Log text may hold anything a caller received; a bad sequence becomes U+FFFD, one
// per maximal invalid prefix, so that logging never fails on its text.
void AppendUtf8ToWideString(std::wstring& out, const unsigned char* p, size_t length) {
  out.reserve(out.size() + length);
  const unsigned char* end = p + length;
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      ++p;
      continue;
    }
    size_t extra;
    uint32_t c;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      c = lead & 0x0F;
      if (lead == 0xE0) lo = 0xA0;  // no overlong forms
      if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      c = lead & 0x07;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      out.push_back(kReplacement);
      ++p;
      continue;
    }
    ++p;
    size_t taken = 0;
    // A byte out of range stops the sequence without being consumed, so the outer loop reads it
    // again as a lead byte: E2 28 A1 gives U+FFFD, '(' and U+FFFD.
    for (; taken < extra && p < end; ++taken, ++p) {
      const unsigned char b = *p;
      if (b < lo || b > hi) break;
      c = (c << 6) | (b & 0x3F);
      lo = 0x80;
      hi = 0xBF;
    }
    out.push_back(taken == extra ? static_cast<wchar_t>(c) : kReplacement);
  }
}

void DiscardLine(const char*) {}

}  // namespace

namespace utils {

CWLogManager::CWLogManager(IObserver* observer) {
  CMutexLock lock(g_LogMutex);
  // Only one manager may be live at a time, and this assert checks that no other observer is
  // installed.
  assert(g_pWLogObserver == &g_EmptyLogObserver);
  g_pWLogObserver = observer;
}

CWLogManager::~CWLogManager() {
  CMutexLock lock(g_LogMutex);
  g_pWLogObserver = &g_EmptyLogObserver;
}

void CWLogManager::Write(uint32_t level, const char* text, size_t length) {
  std::wstring wide;
  // The text is converted before the lock is taken, so the mutex covers only the observer call.
  AppendUtf8ToWideString(wide, reinterpret_cast<const unsigned char*>(text), length);
  CMutexLock lock(g_LogMutex);
  g_pWLogObserver->Write(level, wide.data(), wide.size());
}

}  // namespace utils

LogStream::LogStream(LineSink sink) : m_Sink(sink) {
  // No put area: every write goes through xsputn or overflow, under the mutex.
  setp(nullptr, nullptr);
}

std::streamsize LogStream::xsputn(const char* s, std::streamsize n) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Line.write(s, n);
  // A line is complete only when the last byte of a write is a line end; a newline in the middle
  // of a write stays in m_Line.
  if (n > 0 && (s[n - 1] == '\r' || s[n - 1] == '\n')) {
    m_Sink(m_Line.str().c_str());
    m_Line.str(std::string());
    m_Line.clear();
  }
  return n;
}

LogStream::int_type LogStream::overflow(int_type c) {
  // EOF is passed back as failure. Any other character goes through xsputn, so it takes the same
  // lock and the same line check.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

namespace {
LogStream g_LogStreamBuffer(&DiscardLine);
}  // namespace

std::ostream g_LogStream(&g_LogStreamBuffer);

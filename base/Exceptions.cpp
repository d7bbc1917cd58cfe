/*
 * Builds the text of a failed system call only when it is first asked for, and converts
 * locale-encoded multibyte text to wide characters one character at a time.
 */
#include "base/Exceptions.h"

#include <cstring>
#include <cwchar>

namespace base {

CErrnoException::CErrnoException(const char* message, int code) noexcept : m_Message(message), m_Code(code) {}

const char* CErrnoException::what() const noexcept {
  // The text is composed on the first call and cached in the mutable member. If building it
  // throws, the bare message is returned, so what() keeps its noexcept promise.
  if (m_Text.empty()) {
    try {
      m_Text = std::string(m_Message) + " (err_code=" + std::to_string(m_Code) + ": " + std::strerror(m_Code) + ")";
    } catch (...) {
      return m_Message;
    }
  }
  return m_Text.c_str();
}

}  // namespace base

void AppendStringToWideString(std::wstring& out, const char* text, size_t length) {
  std::mbstate_t state{};
  while (length > 0) {
    wchar_t c = 0;
    const size_t used = std::mbrtowc(&c, text, length, &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2))
      throw std::runtime_error("unconvertible multibyte sequence encountered");
    // A decoded null character reports zero bytes used but still occupies one byte, so the step is
    // one.
    const size_t step = used == 0 ? 1 : used;
    out.push_back(c);
    text += step;
    length -= step;
  }
}

#pragma once
// Exceptions of the base library and the multibyte-to-wide conversion used for log text.
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>

namespace base {

class CParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CUnexpectedEndOfBuffer : public CParseError {
 public:
  using CParseError::CParseError;
};

// A failed system call: the static message, the errno (or pthread return code),
// and the composed text, built on the first what().
class CErrnoException : public std::exception {
 public:
  CErrnoException(const char* message, int code) noexcept;
  const char* what() const noexcept override;
  int Code() const noexcept { return m_Code; }

 private:
  const char* m_Message;
  int m_Code;
  mutable std::string m_Text;
};

}  // namespace base

// Appends the multibyte text (current C locale), converted character by character,
// to `out`. Throws std::runtime_error on an invalid or incomplete sequence; what was
// converted before it stays appended.
void AppendStringToWideString(std::wstring& out, const char* text, size_t length);

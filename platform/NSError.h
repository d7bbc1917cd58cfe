#pragma once
// The one error type the platform's frameworks hand back or throw: a code and
// its localized description.
#include <stdexcept>
#include <string>

class NSError : public std::runtime_error {
 public:
  explicit NSError(long code, const std::string& description = std::string())
      : std::runtime_error(description), m_Code(code) {}
  long code() const { return m_Code; }
  std::string localizedDescription() const { return what(); }

 private:
  long m_Code;
};

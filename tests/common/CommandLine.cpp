/*
 * Reads argv as "--name value" pairs from index 1, ending the program with code 0 on --help and
 * code 2 with the usage on any fault. Each drives Next until the arguments run out and asks the
 * caller's callback to accept each option. Number and Port check a value's text against a range.
 */
#include "tests/common/CommandLine.h"

#include <cstdlib>
#include <iostream>

namespace test_common {

bool CCommandLine::Next(std::string& name, const char*& value) {
  if (m_Index >= m_Argc) return false;
  name = m_Argv[m_Index++];
  if (name == "--help") {
    std::cout << m_Usage;
    std::exit(0);
  }
  // A name with nothing after it, as in "prog --port", is a fault rather than the end of the
  // options.
  if (m_Index >= m_Argc) Fail("missing value for " + name);
  value = m_Argv[m_Index++];
  return true;
}

void CCommandLine::Each(const std::function<bool(const std::string& name, const char* value)>& take) {
  std::string name;
  const char* value = nullptr;
  while (Next(name, value))
    if (!take(name, value)) Fail("unknown option " + name);
}

void CCommandLine::Fail(const std::string& text) const {
  std::cerr << m_Program << ": " << text << "\n" << m_Usage;
  std::exit(2);
}

double CCommandLine::Number(const char* text, const std::string& name, double low, double high) const {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // This rejects empty text, trailing characters as in "12x", and values out of range; the negated
  // range test also rejects NaN, and Port given "70000" fails here.
  if (!*text || *end || !(v >= low && v <= high)) Fail("bad value for " + name + ": " + text);
  return v;
}

uint16_t CCommandLine::Port(const char* text, const std::string& name) const {
  return static_cast<uint16_t>(Number(text, name, 0, 65535));
}

}  // namespace test_common

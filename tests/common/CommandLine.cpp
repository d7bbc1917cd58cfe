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
  if (m_Index >= m_Argc) Fail("missing value for " + name);
  value = m_Argv[m_Index++];
  return true;
}

void CCommandLine::Fail(const std::string& text) const {
  std::cerr << m_Program << ": " << text << "\n" << m_Usage;
  std::exit(2);
}

double CCommandLine::Number(const char* text, const std::string& name, double low, double high) const {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (!*text || *end || !(v >= low && v <= high)) Fail("bad value for " + name + ": " + text);
  return v;
}

}  // namespace test_common

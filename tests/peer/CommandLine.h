#pragma once
// "--name value" options of the camera's and the probe's programs: --help prints
// the usage and ends the program, a malformed line prints the fault and the usage
// and ends it with code 2.
#include <cstdlib>
#include <iostream>
#include <string>

namespace peer {

class CCommandLine {
 public:
  CCommandLine(const char* program, const char* usage, int argc, char** argv)
      : m_Program(program), m_Usage(usage), m_Argc(argc), m_Argv(argv) {}

  // The next option and its value; false after the last.
  bool Next(std::string& name, const char*& value) {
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

  [[noreturn]] void Fail(const std::string& text) const {
    std::cerr << m_Program << ": " << text << "\n" << m_Usage;
    std::exit(2);
  }

  // A number in [low, high], or the program ends.
  double Number(const char* text, const std::string& name, double low, double high) const {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (!*text || *end || !(v >= low && v <= high)) Fail("bad value for " + name + ": " + text);
    return v;
  }

 private:
  const char* m_Program;
  const char* m_Usage;
  int m_Argc;
  char** m_Argv;
  int m_Index = 1;
};

}  // namespace peer

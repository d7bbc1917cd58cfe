#pragma once
// "--name value" options of the test programs: --help prints the usage and ends
// the program, a malformed line prints the fault and the usage and ends it with
// code 2.
#include <string>

namespace test_common {

class CCommandLine {
 public:
  CCommandLine(const char* program, const char* usage, int argc, char** argv)
      : m_Program(program), m_Usage(usage), m_Argc(argc), m_Argv(argv) {}

  // The next option and its value; false after the last.
  bool Next(std::string& name, const char*& value);

  [[noreturn]] void Fail(const std::string& text) const;

  // A number in [low, high], or the program ends.
  double Number(const char* text, const std::string& name, double low, double high) const;

 private:
  const char* m_Program;
  const char* m_Usage;
  int m_Argc;
  char** m_Argv;
  int m_Index = 1;
};

}  // namespace test_common

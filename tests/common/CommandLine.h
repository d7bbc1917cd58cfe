#pragma once
// "--name value" options of the test programs: --help prints the usage and ends
// the program, a malformed line prints the fault and the usage and ends it with
// code 2.
#include <cstdint>
#include <functional>
#include <string>

namespace test_common {

class CCommandLine {
 public:
  CCommandLine(const char* program, const char* usage, int argc, char** argv)
      : m_Program(program), m_Usage(usage), m_Argc(argc), m_Argv(argv) {}

  // Hands each option and its value to `take`; one it does not take is a fault.
  void Each(const std::function<bool(const std::string& name, const char* value)>& take);

  [[noreturn]] void Fail(const std::string& text) const;

  // A number in [low, high], or the program ends.
  double Number(const char* text, const std::string& name, double low, double high) const;

  // A port number, 0 included, or the program ends.
  uint16_t Port(const char* text, const std::string& name) const;

 private:
  // The next option and its value; false after the last.
  bool Next(std::string& name, const char*& value);

  const char* m_Program;
  const char* m_Usage;
  int m_Argc;
  char** m_Argv;
  int m_Index = 1;
};

}  // namespace test_common

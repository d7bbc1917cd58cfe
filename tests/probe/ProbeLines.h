#pragma once
// Reading the "key=value" event lines the probe and the simulated source print.
#include <regex>
#include <string>

// The value of `key` in `line`, quotes included; empty when it has none.
inline std::string Field(const std::string& line, const std::string& key) {
  const std::regex pattern("(^| )" + key + "=(\"([^\"\\\\]|\\\\.)*\"|[^ ]*)");
  std::smatch match;
  return std::regex_search(line, match, pattern) ? match[2].str() : std::string();
}

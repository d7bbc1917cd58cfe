/*
 * Splits and joins the tab-separated fields of the announcer line protocol. Splitting keeps empty
 * fields, so "a\t\tb" gives three fields and an empty line gives one, and JoinFields puts the tabs
 * back.
 */
#include "tests/peer/mdns_service.h"

namespace peer {

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::string JoinFields(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
  return line;
}

}  // namespace peer

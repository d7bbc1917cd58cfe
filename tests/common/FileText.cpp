/*
 * The stream is copied whole through istreambuf_iterator, and an unopened stream yields no
 * characters.
 */
#include "tests/common/FileText.h"

#include <fstream>
#include <iterator>

namespace test_common {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_common

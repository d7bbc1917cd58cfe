#pragma once
// A file's whole text, for failure messages and checks: empty when it cannot be read.
#include <string>

namespace test_common {

std::string ReadFile(const std::string& path);

}  // namespace test_common

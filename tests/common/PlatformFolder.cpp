/*
 * Names the program's platform folder in the environment during static initialisation, then gives
 * each test that asks for it the same folder, wiped and made again.
 */
#include "tests/common/PlatformFolder.h"

#include <cstdlib>
#include <filesystem>

#include "tests/common/ProgramFolder.h"

namespace test_common {
namespace {

std::string Folder() { return ProgramFolder() + "/platform"; }

// Before main, with the program's one thread.
const bool kNamed = setenv("ZUNO_PLATFORM_DIR", Folder().c_str(), 1) == 0;

}  // namespace

std::string EmptyPlatformFolder() {
  const std::string folder = Folder();
  std::error_code ignored;
  // Errors are dropped, so on the first call a folder that does not exist yet is simply made.
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directory(folder, ignored);
  return folder;
}

}  // namespace test_common

// The labels a menu exports, without their mnemonic markers.
#include <gtest/gtest.h>

#include "tests/common/TestApp.h"
#include "tests/tray/DbusMenuLayout.h"

namespace {

// Each case pairs an exported label with the label shown. "a___b" checks that a pair becomes one
// underscore and the odd third vanishes, and "trailing_" checks an underscore at the very end.
TEST(DbusMenuLayout, LabelWithoutMnemonic) {
  const struct {
    const char* exported;
    const char* shown;
  } cases[] = {
      {"Exit", "Exit"},
      {"_Exit", "Exit"},
      {"camera__1", "camera_1"},
      {"Tom & Jerry", "Tom & Jerry"},
      {"a___b", "a_b"},
      {"trailing_", "trailing"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tray_test::LabelWithoutMnemonic(QString::fromUtf8(c.exported)), QString::fromUtf8(c.shown)) << c.exported;
}

}  // namespace

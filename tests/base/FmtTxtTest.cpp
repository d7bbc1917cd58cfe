/*
 * Tests FmtTxt, which fills %N% placeholders with the arguments added in turn by Arg and returns
 * the result from Str. Argument k fills every %k%, so one argument may appear several times or not
 * at all. Numbers, bools, pointers and byte buffers become text before they are inserted, and
 * inserted text is never scanned for further placeholders.
 */
#include "base/FmtTxt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TextCase {
  const char* format;
  std::vector<std::string> args;
  const char* expected;
};

class FmtTxtTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(FmtTxtTextTest, FillsPlaceholders) {
  const TextCase& c = GetParam();
  FmtTxt fmt(c.format);
  // Arguments are added in table order, so the k-th entry fills %k%.
  for (const std::string& a : c.args) fmt.Arg(a);
  EXPECT_EQ(fmt.Str(), c.expected);
}

// The table fixes the rules. "%%" becomes "%" and leading zeros in an index are allowed. Arguments
// without a placeholder are ignored. A stray "%", a non-digit index or a placeholder with no
// argument leaves the whole format unchanged, "%%" included: "%0% and 5%" with "a" stays as
// written.
INSTANTIATE_TEST_SUITE_P(
    Formats, FmtTxtTextTest,
    ::testing::Values(
        TextCase{"no placeholder", {}, "no placeholder"}, TextCase{"no placeholder", {"x", "y"}, "no placeholder"},
        TextCase{"", {}, ""}, TextCase{"100%% sure", {}, "100% sure"}, TextCase{"%%%0%%%", {"x"}, "%x%"},
        TextCase{"%1% and %0%", {"a", "b"}, "b and a"}, TextCase{"%0%-%0%", {"x"}, "x-x"},
        TextCase{"%0%%0%", {"x"}, "xx"}, TextCase{"%2%", {"a", "b", "c"}, "c"},
        TextCase{"%0% %1%", {"a", "b", "c"}, "a b"}, TextCase{"%00%!", {"zero"}, "zero!"},
        TextCase{"[%0%] (%1%)", {"", "y"}, "[] (y)"}, TextCase{"%0%", {"%1%"}, "%1%"},
        TextCase{"%4294967295%", {}, "%4294967295%"}, TextCase{"%1024% %0%", {"a"}, "%1024% %0%"}, TextCase{"%4294967296%", {"a"}, "%4294967296%"},
        TextCase{"50% off", {"a"}, "50% off"}, TextCase{"done %", {"a"}, "done %"},
        TextCase{"%x%", {"a"}, "%x%"}, TextCase{"%1 %", {"a"}, "%1 %"}, TextCase{"%-1%", {"a"}, "%-1%"},
        TextCase{"%0% and 5%", {"a"}, "%0% and 5%"}, TextCase{"100%% and %", {}, "100%% and %"}));

// Doubles get six decimals with rounding: 12.3456789 becomes 12.345679. Bools print as 1 and 0,
// integer types print over their full range, and pointers print as lower-case hex with 0x.
TEST(FmtTxtTest, RendersValuesInClassicFixedNotation) {
  EXPECT_EQ(FmtTxt("%0%").Arg(0.5).Str(), "0.500000");
  EXPECT_EQ(FmtTxt("%0%").Arg(-3.0).Str(), "-3.000000");
  EXPECT_EQ(FmtTxt("%0%").Arg(2.0 / 3.0).Str(), "0.666667");
  EXPECT_EQ(FmtTxt("%0%").Arg(12.3456789).Str(), "12.345679");
  EXPECT_EQ(FmtTxt("%0%").Arg(1234567.0).Str(), "1234567.000000");
  EXPECT_EQ(FmtTxt("%0%|%1%").Arg(true).Arg(false).Str(), "1|0");
  EXPECT_EQ(FmtTxt("%0%").Arg(int64_t(-7)).Str(), "-7");
  EXPECT_EQ(FmtTxt("%0%").Arg(-7LL).Str(), "-7");
  EXPECT_EQ(FmtTxt("%0%").Arg(uint32_t(4294967295u)).Str(), "4294967295");
  EXPECT_EQ(FmtTxt("%0%").Arg(int32_t(-2147483647 - 1)).Str(), "-2147483648");
  EXPECT_EQ(FmtTxt("%0%").Arg(uint64_t(18446744073709551615ull)).Str(), "18446744073709551615");
  EXPECT_EQ(FmtTxt("%0%").Arg(int64_t(1000000000000)).Str(), "1000000000000");
  EXPECT_EQ(FmtTxt("%0%").Arg(18446744073709551615ull).Str(), "18446744073709551615");
  EXPECT_EQ(FmtTxt("%0%").Arg(reinterpret_cast<const void*>(0x1f)).Str(), "0x1f");
}

TEST(FmtTxtTest, TextArgumentsKeepEmbeddedBytes) {
  const char bytes[] = {'a', '\0', 'b'};
  // The size is given explicitly, so the zero byte is kept inside the output.
  const std::string s = FmtTxt("<%0%>").Arg(bytes, sizeof bytes).Str();
  EXPECT_EQ(s, std::string("<a\0b>", 5));
  EXPECT_EQ(FmtTxt("%0%/%1%").Arg("c string").Arg(std::string("std")).Str(), "c string/std");
}

TEST(FmtTxtTest, MixedArgumentTypesServeNumbersInTurn) {
  EXPECT_EQ(FmtTxt("CMIO CreateCamera result %0% ").Arg(int32_t(-50)).Str(), "CMIO CreateCamera result -50 ");
  // Indices follow the order of the Arg calls whatever the type: 3 is %0%, "frames" is %1% and 2.5
  // is %2%.
  EXPECT_EQ(FmtTxt("%1%: %0% of %2%").Arg(uint32_t(3)).Arg("frames").Arg(2.5).Str(), "frames: 3 of 2.500000");
}

}  // namespace

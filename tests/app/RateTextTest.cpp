// The bit rate of the connected source's status line.
#include "app/RateText.h"

#include <gtest/gtest.h>

namespace {

struct SRateCase {
  double kbps;
  const char* text;
};

// The table implies tenths are cut, not rounded: 99 kbit/s is 0.099 Mbit/s and shows "0", and a
// zero tenth is dropped.
const SRateCase kRateCases[] = {
    {0, "0 Mbit/s"}, {99, "0 Mbit/s"}, {100, "0.1 Mbit/s"}, {2500, "2.5 Mbit/s"}, {12345, "12.3 Mbit/s"},
};

class RateText : public testing::TestWithParam<SRateCase> {};

TEST_P(RateText, Formats) { EXPECT_EQ(::RateText(GetParam().kbps), QString::fromLatin1(GetParam().text)); }

INSTANTIATE_TEST_SUITE_P(Table, RateText, testing::ValuesIn(kRateCases));

}  // namespace

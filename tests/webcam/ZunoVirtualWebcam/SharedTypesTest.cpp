// Frame-size codes of the extension and its error texts.
#include <gtest/gtest.h>

#include "Utils/videoresolution.h"
#include "tests/platform/cmioext/CmioextTestUtil.h"
#include "webcam/ZunoVirtualWebcam/SharedTypes.h"

namespace zw = zuno_webcam;
using namespace cmioext_test;

// Repeats and input order are kept: 4 appears twice, and 7 maps to the count value. Per the test
// name, 8 and 9 are skipped.
TEST(ExtensionSharedTypes, NumbersBecomeCodesSkippingEightAndAbove) {
  cf::CRef<CFTypeRef> numbers = Make(Arr({Num(0), Num(4), Num(9), Num(4), Num(7), Num(-1), Num(8), Real(2.5),
                                          Num((int64_t{1} << 32) + 5)}));
  const std::vector<zw::VideoResolutionType> expected = {
      VideoResolutionTypeNone, VideoResolutionType720p, VideoResolutionType720p,
      VideoResolutionType_count, VideoResolutionType480p, VideoResolutionType1080p};
  EXPECT_EQ(zw::VideoResolutionTypesFromArray(static_cast<CFArrayRef>(numbers.get())), expected);
}

TEST(ExtensionSharedTypes, HeightLookupAndSizes) {
  EXPECT_EQ(zw::VideoResolutionTypeFromHeight(720), VideoResolutionType720p);
  // Only exact heights match; 721 and 0 both give the count value as a no-match result.
  EXPECT_EQ(zw::VideoResolutionTypeFromHeight(721), VideoResolutionType_count);
  EXPECT_EQ(zw::VideoResolutionTypeFromHeight(0), VideoResolutionType_count);
  // Codes 0 and 7 have no size, so both give 0x0.
  for (uint32_t code : {0u, 7u}) {
    const CMVideoDimensions d = zw::getDimensions(static_cast<zw::VideoResolutionType>(code));
    EXPECT_EQ(d.width, 0);
    EXPECT_EQ(d.height, 0);
  }
  // Raw value 7 is accepted as the count, while 8 gives no value.
  EXPECT_FALSE(zw::VideoResolutionTypeFromRawValue(8).has_value());
  EXPECT_EQ(zw::VideoResolutionTypeFromRawValue(7), VideoResolutionType_count);
}

// The extension keeps its own sizes; they must stay those of the system's table.
TEST(ExtensionSharedTypes, SizesAreThoseOfTheSystemTable) {
  // The system table must be initialised before forType is read.
  CVideoResolution::initialize();
  // Codes 1 to 6 each must match the system table's size and map back to the same code from their
  // height.
  for (uint32_t code = 1; code <= 6; ++code) {
    const CMVideoDimensions own = zw::getDimensions(static_cast<zw::VideoResolutionType>(code));
    const SVideoResolution table = CVideoResolution::forType(static_cast<::VideoResolutionType>(code));
    EXPECT_EQ(own.width, table.width) << code;
    EXPECT_EQ(own.height, table.height) << code;
    EXPECT_EQ(zw::VideoResolutionTypeFromHeight(own.height), static_cast<zw::VideoResolutionType>(code));
  }
}

TEST(ExtensionSharedTypes, ErrorTexts) {
  // The description shows the error's kind and text; the localized text shows only the domain and
  // error number 1.
  const zw::Errors e(zw::Errors::UnknownPropertyError, "Error 4");
  EXPECT_EQ(e.description(), "UnknownPropertyError(error: \"Error 4\")");
  EXPECT_EQ(e.localizedDescription(),
            "The operation couldn’t be completed. (ZunoVirtualWebcam.Errors error 1.)");
}

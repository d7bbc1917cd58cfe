/*
 * Tests the table behind CVideoResolution: the width, height and bitrate bounds for each type
 * code, the reverse lookup from a size, and reading the table while initialize runs again on other
 * threads.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Utils/videoresolution.h"

namespace {

// Codes 0, 7 and 99 all fall back to the 1280x720 row, the same row as code 4.
TEST(VideoResolution, RowsAndTheFallbackRow) {
  struct {
    uint32_t code;
    SVideoResolution row;
  } rows[] = {
      {0, {1280, 720, 4000, 4000}},  {1, {640, 360, 800, 1500}},     {2, {848, 480, 2000, 2000}},
      {3, {960, 540, 2000, 2000}},   {4, {1280, 720, 4000, 4000}},   {5, {1920, 1080, 6000, 6000}},
      {6, {3840, 2160, 14000, 14000}}, {7, {1280, 720, 4000, 4000}}, {99, {1280, 720, 4000, 4000}},
  };
  for (const auto& r : rows) {
    const SVideoResolution got = CVideoResolution::forType(static_cast<VideoResolutionType>(r.code));
    EXPECT_EQ(got.width, r.row.width) << r.code;
    EXPECT_EQ(got.height, r.row.height) << r.code;
    EXPECT_EQ(got.minBitrate, r.row.minBitrate) << r.code;
    EXPECT_EQ(got.maxBitrate, r.row.maxBitrate) << r.code;
  }
}

TEST(VideoResolution, TypeForResolution) {
  EXPECT_EQ(CVideoResolution::TypeForResolution(1920, 1080), VideoResolutionType1080p);
  EXPECT_EQ(CVideoResolution::TypeForResolution(848, 480), VideoResolutionType480p);
  // Only exact sizes match. Swapped 1080x1920, 0x0 and 1280x721 all fall back to 720p.
  EXPECT_EQ(CVideoResolution::TypeForResolution(1080, 1920), VideoResolutionType720p);
  EXPECT_EQ(CVideoResolution::TypeForResolution(0, 0), VideoResolutionType720p);
  EXPECT_EQ(CVideoResolution::TypeForResolution(1280, 721), VideoResolutionType720p);
}

TEST(VideoResolution, ReadsFromManyThreadsWhileInitializeRunsAgain) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      for (int k = 0; k < 1000; ++k) {
        // Four threads each call initialize 1000 times while reading the 360p row, which must stay
        // 640 wide throughout.
        CVideoResolution::initialize();
        ASSERT_EQ(CVideoResolution::forType(VideoResolutionType360p).width, 640);
      }
    });
  for (auto& t : threads) t.join();
}

}  // namespace

// The four commands as a plug-in receives them: the camera side's archive
// unarchived, compared with the command table.
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Utils/SomeUtils.h"
#include "platform/cf/BinaryCoding.h"
#include "vdevice/MacosVirtualCamera.h"

namespace {

// A received value written out: strings quoted, 32-bit numbers as "i<n>",
// arrays in brackets; anything else is marked.
std::string Show(CFTypeRef value) {
  // A missing value prints as "null", keeping an absent entry distinct from an empty string.
  if (!value) return "null";
  if (CFGetTypeID(value) == CFStringGetTypeID()) return "\"" + StrFromCFString(static_cast<CFStringRef>(value)) + "\"";
  if (CFGetTypeID(value) == CFNumberGetTypeID()) {
    auto number = static_cast<CFNumberRef>(value);
    SInt32 n = 0;
    // Only numbers stored as 32-bit integers print as i<n>, so the test also checks the stored
    // width. A pid of 1234 prints as i1234, and any other number type prints as "other number".
    const bool is32 = CFNumberGetType(number) == kCFNumberSInt32Type && CFNumberGetValue(number, kCFNumberSInt32Type, &n);
    return is32 ? "i" + std::to_string(n) : "other number";
  }
  if (CFGetTypeID(value) == CFArrayGetTypeID()) {
    auto array = static_cast<CFArrayRef>(value);
    std::string text = "[";
    // Elements are shown recursively and joined with commas and no spaces, as in [i5,i2,i4].
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
      text += (i ? "," : "") + Show(CFArrayGetValueAtIndex(array, i));
    return text + "]";
  }
  return "other";
}

std::map<std::string, std::string> Received(const cf::CRef<CFDictionaryRef>& command) {
  // The command is archived as the camera side sends it and then unarchived, so the test sees the
  // dictionary after the round trip.
  const cf::CRef<CFDataRef> archive = CMIOHelper::ArchiveDictionary(command.get());
  cf::CRef<CFTypeRef> root(NSKeyedUnarchiverUnarchiveObjectWithData(archive.get()));
  std::map<std::string, std::string> entries;
  // A root that is not a dictionary gives an empty map, and every row then fails.
  if (!root || CFGetTypeID(root.get()) != CFDictionaryGetTypeID()) return entries;
  auto dictionary = static_cast<CFDictionaryRef>(root.get());
  const CFIndex count = CFDictionaryGetCount(dictionary);
  std::vector<const void*> keys(count), values(count);
  CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
  // Keys go through Show too, so string keys keep their quotes, as in "cmd" written with quotes.
  for (CFIndex i = 0; i < count; ++i) entries[Show(keys[i])] = Show(values[i]);
  return entries;
}

TEST(Commands, AsReceivedMatchTheTable) {
  // The connect command must carry this process's id as a 32-bit number.
  const std::string pid = "i" + std::to_string(getpid());
  using Entries = std::map<std::string, std::string>;
  const std::pair<cf::CRef<CFDictionaryRef>, Entries> rows[] = {
      {CMacosVirtualCamera::MakeConnectCommand(), {{"\"cmd\"", "\"connect\""}, {"\"pid\"", pid}}},
      {CMacosVirtualCamera::MakeCreateDeviceCommand(
           "K\xC3\xBC" "che", "6F1C", {VideoResolutionType1080p, VideoResolutionType480p, VideoResolutionType720p}),
       {{"\"cmd\"", "\"create_device\""},
        {"\"name\"", "\"K\xC3\xBC" "che\""},
        {"\"uuid\"", "\"6F1C\""},
        {"\"resolutions\"", "[i5,i2,i4]"}}},
      {CMacosVirtualCamera::MakeCreateDeviceCommand("", "U", {}),
       {{"\"cmd\"", "\"create_device\""}, {"\"name\"", "\"\""}, {"\"uuid\"", "\"U\""}, {"\"resolutions\"", "[]"}}},
      {CMacosVirtualCamera::MakeDestroyDeviceCommand("6F1C"), {{"\"cmd\"", "\"destroy_device\""}, {"\"uuid\"", "\"6F1C\""}}},
      {CMacosVirtualCamera::MakeDestroyAllDevicesCommand(), {{"\"cmd\"", "\"destroy_all_devices\""}}},
  };
  // The maps are compared whole, so a missing key, an extra key or a changed value each fails the
  // row.
  for (const auto& row : rows) EXPECT_EQ(Received(row.first), row.second);
}

}  // namespace

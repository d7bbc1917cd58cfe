/*
 * Checks two small records: log entity names built from an owner and a component, and encoded and
 * decoded frames that reach their payload through a shared pointer.
 */
#include <gtest/gtest.h>

#include "transport/DecodedFrame.h"
#include "transport/EncodedFrame.h"
#include "transport/LogEntity.h"

namespace {

struct NameCase {
  std::string owner;
  std::string component;
  std::string name;
};

// Owner and component together keep at most 64 characters, owner first, and the colon comes on
// top: a 60-character owner leaves 4 for the component, giving a 65-character name, while
// GetOwnerName returns the owner whole.
TEST(MediaRecords, LogNamesKeepSixtyFourCharactersOfNames) {
  const NameCase cases[] = {
      {"ZVTP", "UDPReceiver", "ZVTP:UDPReceiver"},
      {std::string(70, 'o'), "UDPReceiver", std::string(64, 'o') + ":"},
      {std::string(60, 'o'), "0123456789", std::string(60, 'o') + ":0123"},
      {"", std::string(70, 'c'), ":" + std::string(64, 'c')},
  };
  for (const NameCase& c : cases) {
    ILogEntity entity(c.owner, c.component);
    EXPECT_EQ(entity.GetName(), c.name);
    EXPECT_EQ(entity.GetOwnerName(), c.owner);
  }
}

TEST(MediaRecords, FramesShareTheirBytes) {
  auto payload = std::make_shared<std::vector<uint8_t>>();
  CEncodedFrame empty(5, payload, true);
  EXPECT_EQ(empty.GetSize(), 0u);
  EXPECT_TRUE(empty.IsKeyFrame());
  EXPECT_EQ(empty.GetTimestamp(), 5u);
  // The frame reads the shared vector rather than a copy, so filling it after construction changes
  // both its size and its data pointer.
  payload->assign({1, 2, 3});
  EXPECT_EQ(empty.GetSize(), 3u);
  EXPECT_EQ(empty.GetData(), payload->data());

  CDecodedAudioFrame audio(9, std::make_shared<std::vector<uint8_t>>(8, 0));
  EXPECT_EQ(audio.GetSize(), 8u);
  EXPECT_EQ(audio.GetTimestamp(), 9u);
}

}  // namespace

/*
 * Tests the protocol vocabulary. GetJsonCommanCode parses an answer in place and maps its
 * "command" string to a code; when it cannot, it returns false with code 37 and an error text.
 * Table lookups turn codes into command names, camera types, encoder names and error texts. The
 * parameterised table covers accepted names, valid JSON without a usable command, and each kind of
 * parse error. The other tests check the lookups against their tables and the values just past
 * them.
 */
#include <gtest/gtest.h>

#include <QByteArray>

#include "cameraman/CameramanProtocol.h"

using namespace cameraman;

namespace {

// One row holds the answer text, the expected return value and code, and the exact error text on
// failure.
struct SCodeCase {
  const char* text;
  bool ok;
  uint32_t code;
  const char* error;  // null: not checked beyond being empty when ok
};

class CommandCodeTest : public ::testing::TestWithParam<SCodeCase> {};

TEST_P(CommandCodeTest, NameGivesCodeOrError) {
  const SCodeCase& c = GetParam();
  // A writable copy, since the in-place parse writes into the buffer it is given.
  QByteArray buffer(c.text);
  rapidjson::Document document;
  // Non-default starting values show that both outputs are overwritten, on success and on failure
  // alike.
  uint32_t code = 99;
  QString error = QStringLiteral("stale");
  EXPECT_EQ(GetJsonCommanCode(buffer.data(), document, code, error), c.ok);
  EXPECT_EQ(code, c.code);
  if (c.ok)
    EXPECT_TRUE(error.isEmpty());
  else
    EXPECT_EQ(error.toStdString(), c.error);
}

// Valid JSON whose command is absent, not a string, unknown or in the wrong case all gives this
// one text.
const char kMissing[] = "Incorrect json: field \"command\" is missing.";

// In the parse error texts, the number in parentheses is the offset where parsing stopped. In the
// two-object row, 26 is the first object's 25 characters plus the space. In the missing-colon row,
// 11 points at "x", which follows the 10-character {"command" and a space.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandCodeTest,
    ::testing::Values(
        SCodeCase{R"({"command":"ping_result","result":true})", true, 28, nullptr},
        SCodeCase{R"({"command":"camera_error_notification"})", true, 0, nullptr},
        SCodeCase{R"({"command":"other_clients_disconnected_notification"})", true, 24, nullptr},
        SCodeCase{R"({"command":"authorize_result"})", true, 25, nullptr},
        SCodeCase{R"({"command":"stop_composite_session_result"})", true, 35, nullptr},
        SCodeCase{R"({"command":"disconnect_other_clients_result"})", true, 36, nullptr},
        SCodeCase{R"(  {"x":1,"command":"set_time_result"}  )", true, 29, nullptr},
        SCodeCase{R"({"command":"Ping_Result"})", false, 37, kMissing},
        SCodeCase{R"({"command":""})", false, 37, kMissing},
        SCodeCase{R"({"command":"ping"})", false, 37, kMissing},
        SCodeCase{R"({"command":28})", false, 37, kMissing},
        SCodeCase{R"(["ping_result"])", false, 37, kMissing},
        SCodeCase{R"({"other":"ping_result"})", false, 37, kMissing},
        SCodeCase{R"("ping_result")", false, 37, kMissing},
        // The in-place parse has cut the text after the first string it read.
        SCodeCase{R"({"command":"ping_result"} {"command":"ping_result"})", false, 37,
                  "[GetJsonCommanCode]: JSON parse error: The document root must not be followed by other "
                  "values.% (26%)\n{\"command%"},
        SCodeCase{"", false, 37, "[GetJsonCommanCode]: JSON parse error: The document is empty.% (0%)\n%"},
        SCodeCase{R"({"command":)", false, 37,
                  "[GetJsonCommanCode]: JSON parse error: Invalid value.% (11%)\n{\"command%"},
        SCodeCase{R"({"command" "x"})", false, 37,
                  "[GetJsonCommanCode]: JSON parse error: Missing a colon after a name of object member.% "
                  "(11%)\n{\"command%"},
        SCodeCase{R"({"a":[1,2}])", false, 37,
                  "[GetJsonCommanCode]: JSON parse error: Missing a comma or ']' after an array element.% "
                  "(9%)\n{\"a%"}));

// 1,048,576 opening brackets must end in a parse error rather than exhaust the stack, with the
// failure code 37 and the parse error prefix.
TEST(CommandCodeTest, DeepNestingIsAParseErrorNotACrash) {
  QByteArray deep(1 << 20, '[');
  rapidjson::Document document;
  uint32_t code = 0;
  QString error;
  EXPECT_FALSE(GetJsonCommanCode(deep.data(), document, code, error));
  EXPECT_EQ(code, 37u);
  EXPECT_TRUE(error.startsWith(QStringLiteral("[GetJsonCommanCode]: JSON parse error: ")));
}

TEST(VocabularyTest, CommandNames) {
  EXPECT_EQ(GetCommandNameOfCode(25), QStringLiteral("authorize"));
  EXPECT_EQ(GetCommandNameOfCode(35), QStringLiteral("stop_composite_session"));
  EXPECT_EQ(GetCommandNameOfCode(36), QStringLiteral("disconnect_other_clients"));
  // Code 24, which other_clients_disconnected_notification maps to, has no command name; neither
  // does 37.
  EXPECT_TRUE(GetCommandNameOfCode(24).isEmpty());
  EXPECT_TRUE(GetCommandNameOfCode(37).isEmpty());
  // Every received name is the command name with "_result".
  for (uint32_t code = kFirstCommandCode; code <= kLastCommandCode; ++code)
    EXPECT_EQ(kResultNames[code - kFirstCommandCode], GetCommandNameOfCode(code) + QStringLiteral("_result"));
}

TEST(VocabularyTest, CameraTypeFromSerialNumber) {
  const struct {
    const char* serial;
    uint32_t type;
  } cases[] = {{"ZU001X", 0}, {"ZU002X", 1}, {"ZU004X", 2}, {"ZU003X", 5}, {"ZU00", 5}, {"", 5},
               {"polyloom", 3}, {"ostrel-7", 3}, {"Polyloom", 5}, {"Os001", 0}, {"broadcaster", 5}};
  // Matching is case-sensitive: "polyloom" gives 3 but "Polyloom" gives 5. The unlisted ZU003X, a
  // too-short serial and an empty one also give 5.
  for (const auto& c : cases) EXPECT_EQ(GetCameraTypeFromName(QString::fromLatin1(c.serial)), c.type) << c.serial;
}

TEST(VocabularyTest, TypeAndErrorTexts) {
  EXPECT_EQ(GetCameraTypeName(0), QStringLiteral("Zuno"));
  EXPECT_EQ(GetCameraTypeName(2), QStringLiteral("Zuno Drift"));
  EXPECT_EQ(GetCameraTypeName(4), QStringLiteral("Ostrel"));
  EXPECT_EQ(GetCameraTypeName(7), QStringLiteral("Unknown"));
  EXPECT_EQ(GetEncoderTypeName(1), QStringLiteral("h.264"));
  EXPECT_EQ(GetEncoderTypeName(3), QStringLiteral("mjpeg"));
  EXPECT_EQ(GetEncoderTypeName(4), QStringLiteral("unknown"));
  EXPECT_TRUE(GetCameraErrorText(0).isEmpty());
  EXPECT_EQ(GetCameraErrorText(1),
            QStringLiteral("Someone else already using this camera. Please, disconnect another client and try again."));
  EXPECT_EQ(GetCameraErrorText(31), QStringLiteral("Invalid command syntax."));
  EXPECT_EQ(GetCameraErrorText(85),
            QStringLiteral("Battery low. Please charge to 5% and connect an external power source to record in 4K."));
  EXPECT_EQ(GetCameraErrorText(89), QStringLiteral("Please, try another encoder type"));
  EXPECT_EQ(GetCameraErrorText(102), QStringLiteral("CameraError_UserDeclineRequest"));
  EXPECT_EQ(GetCameraErrorText(103), QStringLiteral("Illegal error code"));
  // The loop below counts every empty entry of the table, and the last loop checks each listed
  // index. Together they pin the empty set exactly: these eight codes, no more and no fewer.
  const int empty[] = {0, 41, 46, 47, 48, 61, 86, 88};
  int empties = 0;
  for (uint32_t i = 0; i < kCameraErrorCount; ++i) empties += kCameraErrorTexts[i].isEmpty() ? 1 : 0;
  EXPECT_EQ(empties, int(sizeof(empty) / sizeof(empty[0])));
  for (int code : empty) EXPECT_TRUE(kCameraErrorTexts[code].isEmpty()) << code;
}

}  // namespace

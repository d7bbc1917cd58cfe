// The keychain calls' statuses against a private keyring, unlocked and locked.
#include "platform/security/Security.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/SecretService.h"

namespace {

using Pairs = std::vector<std::pair<CFTypeRef, CFTypeRef>>;

// The CFType callbacks retain every key and value, so the dictionary keeps its own references to
// them.
cf::CRef<CFDictionaryRef> Dictionary(const Pairs& pairs) {
  std::vector<const void*> keys;
  std::vector<const void*> values;
  for (const auto& p : pairs) {
    keys.push_back(p.first);
    values.push_back(p.second);
  }
  return cf::CRef<CFDictionaryRef>(CFDictionaryCreate(nullptr, keys.data(), values.data(),
                                                      static_cast<CFIndex>(keys.size()),
                                                      &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

cf::CRef<CFDataRef> Data(const std::string& bytes) {
  return cf::CRef<CFDataRef>(
      CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size())));
}

// The generic password item of the account, with the extra pairs.
cf::CRef<CFDictionaryRef> Item(CFStringRef account, const Pairs& more = {}) {
  // Every test item shares this class and service, so items differ only by account.
  Pairs pairs{{kSecClass, kSecClassGenericPassword}, {kSecAttrService, CFSTR("svc")}, {kSecAttrAccount, account}};
  pairs.insert(pairs.end(), more.begin(), more.end());
  return Dictionary(pairs);
}

// The item's data, or the status that says why there is none.
std::string Read(CFStringRef account, OSStatus* status) {
  CFTypeRef result = nullptr;
  *status = SecItemCopyMatching(Item(account, {{kSecReturnData, kCFBooleanTrue}}).get(), &result);
  const cf::CRef<CFTypeRef> data(result);
  // A missing item reads as the empty string, so callers check the status to tell it apart from
  // empty data.
  if (!data) return {};
  const auto bytes = static_cast<CFDataRef>(data.get());
  return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)), static_cast<size_t>(CFDataGetLength(bytes)));
}

class SecItemTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One keyring service serves the whole suite; items left by one test stay visible to the next.
    s_Keyring = std::make_unique<test_common::CSecretService>();
    QString error;
    ASSERT_TRUE(s_Keyring->Start(test_common::CSecretService::EKind::Keyring, &error)) << error.toStdString();
  }
  static void TearDownTestSuite() { s_Keyring.reset(); }

  static std::unique_ptr<test_common::CSecretService> s_Keyring;
};

std::unique_ptr<test_common::CSecretService> SecItemTest::s_Keyring;

TEST_F(SecItemTest, CallsAnswerTheStatusOfTheItemsState) {
  const cf::CRef<CFDataRef> one = Data("one");
  const cf::CRef<CFDataRef> two = Data("two");
  const auto change = Dictionary({{kSecValueData, two.get()}});
  OSStatus status = 0;

  // Before the item exists, both update and delete answer not found instead of succeeding
  // silently.
  EXPECT_EQ(SecItemUpdate(Item(CFSTR("a")).get(), change.get()), errSecItemNotFound);
  EXPECT_EQ(SecItemDelete(Item(CFSTR("a")).get()), errSecItemNotFound);
  EXPECT_EQ(SecItemAdd(Item(CFSTR("a"), {{kSecValueData, one.get()}}).get(), nullptr), errSecSuccess);
  // Adding the same account again is refused and leaves the data alone, as the read of "one" below
  // shows.
  EXPECT_EQ(SecItemAdd(Item(CFSTR("a"), {{kSecValueData, two.get()}}).get(), nullptr), errSecDuplicateItem);
  EXPECT_EQ(Read(CFSTR("a"), &status), "one");
  EXPECT_EQ(SecItemUpdate(Item(CFSTR("a")).get(), change.get()), errSecSuccess);
  EXPECT_EQ(Read(CFSTR("a"), &status), "two");
  // Matching without asking for data and without a result pointer still reports that the item
  // exists.
  EXPECT_EQ(SecItemCopyMatching(Item(CFSTR("a")).get(), nullptr), errSecSuccess) << "found, no data asked for";
  EXPECT_EQ(SecItemDelete(Item(CFSTR("a")).get()), errSecSuccess);
  EXPECT_EQ(Read(CFSTR("a"), &status), "");
  EXPECT_EQ(status, errSecItemNotFound);
}

TEST_F(SecItemTest, QueriesItCannotReadAreParameterErrors) {
  const cf::CRef<CFDataRef> data = Data("x");
  CFTypeRef result = nullptr;
  // Missing class is refused; the next call leaves out the service instead.
  EXPECT_EQ(SecItemAdd(Dictionary({{kSecAttrService, CFSTR("svc")}, {kSecAttrAccount, CFSTR("a")}}).get(), nullptr),
            errSecParam);
  EXPECT_EQ(SecItemDelete(Dictionary({{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, CFSTR("a")}}).get()),
            errSecParam);
  // Item data given as a string instead of data is refused.
  EXPECT_EQ(SecItemAdd(Item(CFSTR("a"), {{kSecValueData, CFSTR("not data")}}).get(), nullptr), errSecParam);
  // A result pointer on add without asking for anything back is refused, and `result` stays null
  // as checked at the end.
  EXPECT_EQ(SecItemAdd(Item(CFSTR("a"), {{kSecValueData, data.get()}}).get(), &result), errSecParam);
  // An update with no attributes to change is refused.
  EXPECT_EQ(SecItemUpdate(Item(CFSTR("a")).get(), Dictionary({}).get()), errSecParam);
  // Asking for data while giving no place to put it is refused.
  EXPECT_EQ(SecItemCopyMatching(Item(CFSTR("a"), {{kSecReturnData, kCFBooleanTrue}}).get(), nullptr), errSecParam);
  EXPECT_EQ(result, nullptr);
}

// Nothing waits for a person to unlock the keyring: every call answers at once.
TEST_F(SecItemTest, ALockedKeyringAnswersInteractionNotAllowed) {
  const cf::CRef<CFDataRef> data = Data("x");
  ASSERT_EQ(SecItemAdd(Item(CFSTR("kept"), {{kSecValueData, data.get()}}).get(), nullptr), errSecSuccess);
  int code = 0;
  // Locks the default collection through the Secret Service Lock method over the session bus;
  // `code` gets the tool's exit status.
  test_common::RunTool(QStringLiteral("dbus-send"),
                       {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                        QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                        QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                        QStringLiteral("array:objpath:/org/freedesktop/secrets/aliases/default")},
                       &code);
  ASSERT_EQ(code, 0);
  OSStatus status = 0;
  // Anything written to stderr during the locked calls is captured and dropped.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Read(CFSTR("kept"), &status), "");
  EXPECT_EQ(status, errSecInteractionNotAllowed);
  EXPECT_EQ(SecItemUpdate(Item(CFSTR("kept")).get(), Dictionary({{kSecValueData, data.get()}}).get()),
            errSecInteractionNotAllowed);
  EXPECT_EQ(SecItemDelete(Item(CFSTR("kept")).get()), errSecInteractionNotAllowed);
  // An existing account is still reported as a duplicate while locked, whereas the new account
  // below is refused for lack of interaction.
  EXPECT_EQ(SecItemAdd(Item(CFSTR("kept"), {{kSecValueData, data.get()}}).get(), nullptr), errSecDuplicateItem);
  EXPECT_EQ(SecItemAdd(Item(CFSTR("new"), {{kSecValueData, data.get()}}).get(), nullptr),
            errSecInteractionNotAllowed);
  testing::internal::GetCapturedStderr();
}

}  // namespace

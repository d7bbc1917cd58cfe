/*
 * Tests the password store against a private keyring service that is started once for the whole
 * suite and persists across tests. Each test saves and reads through QPasswordStorage, then
 * cross-checks the keyring with the secret-tool command, which reads it independently of the
 * store. Log capture confirms which keychain calls report errors. After every test, each query
 * dictionary handed to the keychain layer is taken from test_keychain and checked for a single
 * remaining reference.
 */
#include "app/PasswordStorage.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/security/Security.h"
#include "tests/app/KeychainCalls.h"
#include "tests/common/LogCapture.h"
#include "tests/common/SecretService.h"
#include "tests/common/TestApp.h"

namespace {

using test_common::CLogCapture;

const QString kService = QStringLiteral("com.quillrex.zuvudeduzazazirura");

// What another program on the desktop reads for the account, or nothing.
std::optional<QString> SecretToolLookup(const QString& account) {
  // A non-zero exit code from secret-tool means no item was found or the tool failed, and both
  // read as nothing.
  int code = 0;
  const QByteArray out = test_common::RunTool(
      QStringLiteral("secret-tool"),
      {QStringLiteral("lookup"), QStringLiteral("service"), kService, QStringLiteral("account"), account}, &code);
  if (code != 0) return std::nullopt;
  return QString::fromUtf8(out);
}

int ItemCount(const QString& account) {
  int code = 0;
  const QByteArray out = test_common::RunTool(QStringLiteral("secret-tool"),
                                              {QStringLiteral("search"), QStringLiteral("--all"),
                                               QStringLiteral("service"), kService, QStringLiteral("account"), account},
                                              &code);
  // The tool's output is ignored by its exit code here. Items are counted by lines starting with
  // "[/"; prefixing a newline lets a match on the very first line count too, so output with no
  // such line gives 0.
  return static_cast<int>((QByteArrayLiteral("\n") + out).count("\n[/"));
}

// Every dictionary handed to the keychain was released by its builder.
void ExpectQueriesReleased() {
  for (CFDictionaryRef dictionary : test_keychain::TakeDictionaries()) {
    // A count of 1 means the builder dropped its own reference and only the one released just
    // below is left.
    EXPECT_EQ(CFGetRetainCount(dictionary), 1) << "a keychain query was not released";
    CFRelease(dictionary);
  }
}

class PasswordStorageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_common::TestApp();
    s_Keyring = std::make_unique<test_common::CSecretService>();
    QString error;
    // Starting the keyring once keeps items from earlier tests, so every test uses its own account
    // names.
    ASSERT_TRUE(s_Keyring->Start(test_common::CSecretService::EKind::Keyring, &error)) << error.toStdString();
  }
  static void TearDownTestSuite() { s_Keyring.reset(); }
  // Checked after each test so a leaked query is reported against the test that built it.
  void TearDown() override { ExpectQueriesReleased(); }

  static std::unique_ptr<test_common::CSecretService> s_Keyring;
  QPasswordStorage m_Storage{kService, nullptr};
};

std::unique_ptr<test_common::CSecretService> PasswordStorageTest::s_Keyring;

TEST_F(PasswordStorageTest, SavesReadBackAsTheKeychainHoldsThem) {
  struct SCase {
    const char* name;
    std::vector<QString> saves;  // in order, each on the same account
    QString read;                // null: no item
  };
  const QString nonAscii = QString::fromUtf8(u8"p\u00e4ssw\u00f6rd \u2713 \u5bc6\u7801 \U0001F511");
  const SCase cases[] = {
      {"absent item", {}, QString()},
      {"add", {QStringLiteral("first")}, QStringLiteral("first")},
      {"update", {QStringLiteral("first"), QStringLiteral("second")}, QStringLiteral("second")},
      {"delete", {QStringLiteral("first"), QString()}, QString()},
      {"non-ASCII password", {nonAscii}, nonAscii},
      // An empty password for a source without an item adds an empty one; it reads
      // empty, not null, so the next save changes it instead of adding another.
      {"empty item", {QString()}, QLatin1String("")},
      {"empty item changed", {QString(), QStringLiteral("later")}, QStringLiteral("later")},
      {"empty item deleted", {QString(), QString()}, QString()},
  };
  int n = 0;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own account ("zuno-Cam-1", "zuno-Cam-2", ...), so items left by earlier
    // cases cannot answer this case's read.
    const QString account = QStringLiteral("zuno-Cam-%1").arg(++n);
    for (const QString& password : c.saves) m_Storage.SavePassword(account, password);
    // Capture starts after the saves, so only the lines logged by GetPassword are counted.
    CLogCapture log;
    const QString read = m_Storage.GetPassword(account);
    // Checked separately because QString equality treats null and empty as equal, which would let
    // "empty item" pass with a null read.
    EXPECT_EQ(read.isNull(), c.read.isNull());
    EXPECT_EQ(read, c.read);
    if (c.read.isNull()) {
      EXPECT_EQ(log.Lines().size(), 1u) << log.Text();
      // A missing item gives exactly one line, carrying the not-found status, and no other tool
      // can see an item either.
      EXPECT_TRUE(log.Has("GetPassword error " + std::to_string(errSecItemNotFound))) << log.Text();
      EXPECT_EQ(SecretToolLookup(account), std::nullopt);
      EXPECT_EQ(ItemCount(account), 0);
    } else {
      EXPECT_EQ(log.Lines().size(), 0u) << log.Text();
      EXPECT_EQ(SecretToolLookup(account), c.read);
      // Exactly one item shows that repeated saves changed the item rather than adding a second
      // one.
      EXPECT_EQ(ItemCount(account), 1);
    }
  }
}

TEST_F(PasswordStorageTest, TwoAccountsKeepTheirOwnItems) {
  CLogCapture log;
  m_Storage.SavePassword(QStringLiteral("zuno-A"), QStringLiteral("alpha"));
  m_Storage.SavePassword(QStringLiteral("zuno-B"), QStringLiteral("beta"));
  m_Storage.SavePassword(QStringLiteral("zuno-A"), QStringLiteral("gamma"));
  EXPECT_EQ(m_Storage.GetPassword(QStringLiteral("zuno-A")), QStringLiteral("gamma"));
  EXPECT_EQ(m_Storage.GetPassword(QStringLiteral("zuno-B")), QStringLiteral("beta"));
  m_Storage.SavePassword(QStringLiteral("zuno-B"), QString());
  EXPECT_TRUE(m_Storage.GetPassword(QStringLiteral("zuno-B")).isNull());
  EXPECT_EQ(SecretToolLookup(QStringLiteral("zuno-A")), QStringLiteral("gamma"));
  // The first save of each account looked for an item first; nothing else failed.
  EXPECT_EQ(log.Count("error"), 3) << log.Text();
  EXPECT_EQ(log.Count("SavePassword"), 0) << log.Text();
}

TEST_F(PasswordStorageTest, QueriesNameTheItemAndAskForWhatTheFlagsSay) {
  struct SCase {
    const char* name;
    QString password;
    bool attributesOnly;
    bool returnData;
    std::vector<CFStringRef> keys;
  };
  const SCase cases[] = {
      {"lookup", QString(), false, true,
       {kSecClass, kSecAttrService, kSecAttrAccount, kSecReturnData, kSecMatchLimit}},
      {"new item", QStringLiteral("pw"), false, false, {kSecClass, kSecAttrService, kSecAttrAccount, kSecValueData}},
      {"search", QString(), false, false, {kSecClass, kSecAttrService, kSecAttrAccount}},
      {"change", QStringLiteral("pw"), true, false, {kSecValueData}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    const cf::CRef<CFDictionaryRef> query(m_Storage.BuildQuery(QStringLiteral("zuno-X"), c.password,
                                                               c.attributesOnly, c.returnData));
    // The count matching the number of listed keys, and each key being present, means the query
    // holds exactly those keys.
    EXPECT_EQ(CFDictionaryGetCount(query.get()), static_cast<CFIndex>(c.keys.size()));
    for (CFStringRef key : c.keys) EXPECT_NE(CFDictionaryGetValue(query.get(), key), nullptr);
  }
  // Asking for both a password and returned data yields a query that holds every value checked
  // below, including the match limit and the data.
  const cf::CRef<CFDictionaryRef> item(m_Storage.BuildQuery(QStringLiteral("zuno-X"), QStringLiteral("pw"), false, true));
  EXPECT_TRUE(CFEqual(CFDictionaryGetValue(item.get(), kSecClass), kSecClassGenericPassword));
  EXPECT_TRUE(CFEqual(CFDictionaryGetValue(item.get(), kSecAttrService), CFSTR("com.quillrex.zuvudeduzazazirura")));
  EXPECT_TRUE(CFEqual(CFDictionaryGetValue(item.get(), kSecAttrAccount), CFSTR("zuno-X")));
  EXPECT_TRUE(CFEqual(CFDictionaryGetValue(item.get(), kSecMatchLimit), kSecMatchLimitOne));
  // The password is expected as its 2 UTF-8 bytes in a CFData, which CFEqual compares by content.
  const cf::CRef<CFDataRef> bytes(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("pw"), 2));
  EXPECT_TRUE(CFEqual(CFDictionaryGetValue(item.get(), kSecValueData), bytes.get()));
}

}  // namespace

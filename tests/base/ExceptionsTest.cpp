/*
 * Tests the exception helpers. CErrnoException builds its message from a prefix, the code and
 * strerror's text. CUnexpectedEndOfBuffer keeps its text when read through its CParseError base.
 * AppendStringToWideString converts bytes under the current C locale, keeps embedded NULs, and on
 * bytes it cannot convert throws after appending what came before.
 */
#include "base/Exceptions.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

TEST(ErrnoExceptionTest, ComposesMessageCodeAndSystemText) {
  struct Case {
    int code;
    const char* digits;
  };
  // Zero and negative codes also print as plain digits, followed by whatever strerror returns for
  // them.
  for (const Case& c : {Case{22, "22"}, Case{0, "0"}, Case{-5, "-5"}}) {
    const base::CErrnoException e("pthread_mutex_lock failed", c.code);
    const std::string expected =
        std::string("pthread_mutex_lock failed (err_code=") + c.digits + ": " + std::strerror(c.code) + ")";
    EXPECT_EQ(e.what(), expected);
    EXPECT_EQ(e.what(), e.what());  // composed once, then cached
    EXPECT_EQ(e.Code(), c.code);
  }
}

TEST(ParseErrorTest, CarriesItsText) {
  const base::CUnexpectedEndOfBuffer e("number string is empty");
  const base::CParseError& asParse = e;
  EXPECT_STREQ(asParse.what(), "number string is empty");
}

// Switches the process locale for one scope and restores the previous one on destruction; Ok is
// false when the requested locale is unavailable.
class LocaleGuard {
 public:
  // The old name is copied into a string because the pointer setlocale returns may be overwritten
  // by the next setlocale call.
  explicit LocaleGuard(const char* name) : m_Old(std::setlocale(LC_ALL, nullptr)) {
    if (std::setlocale(LC_ALL, name) == nullptr) m_Ok = false;
  }
  ~LocaleGuard() { std::setlocale(LC_ALL, m_Old.c_str()); }
  bool Ok() const { return m_Ok; }

 private:
  std::string m_Old;
  bool m_Ok = true;
};

TEST(AppendStringToWideStringTest, KeepsNulCharacters) {
  std::wstring out = L">";
  // The length is passed explicitly, so the zero byte in the middle is converted like any other
  // character.
  AppendStringToWideString(out, "a\0b", 3);
  EXPECT_EQ(out, std::wstring(L">a\0b", 4));
}

TEST(AppendStringToWideStringTest, UnderUtf8LocaleConvertsAndRaisesOnIncompleteSequence) {
  LocaleGuard locale("C.UTF-8");
  ASSERT_TRUE(locale.Ok());
  std::wstring out;
  AppendStringToWideString(out, "caf\xc3\xa9", 5);
  EXPECT_EQ(out, L"caf\u00e9");

  out.clear();
  try {
    AppendStringToWideString(out, "ab\xc3", 3);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unconvertible multibyte sequence encountered");
  }
  // The "ab" converted before the incomplete sequence stays in out.
  EXPECT_EQ(out, L"ab");
}

TEST(AppendStringToWideStringTest, UnderCLocaleRaisesOnNonAscii) {
  LocaleGuard locale("C");
  std::wstring out;
  EXPECT_THROW(AppendStringToWideString(out, "x\xc3\xa9", 3), std::runtime_error);
  // Under the C locale the ASCII "x" converts, then the first non-ASCII byte throws.
  EXPECT_EQ(out, L"x");
}

}  // namespace

// The application's resources load from the paths its windows use.
#include <QFile>
#include <QPixmap>
#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

#include "tests/ui/UiHarness.h"

namespace {

struct SImageCase {
  const char* path;
  QSize size;
};

// GoogleTest prints a failing case by its resource path.
void PrintTo(const SImageCase& c, std::ostream* os) { *os << c.path; }

// The case's name: the file's name in letters and digits.
std::string CaseName(const ::testing::TestParamInfo<SImageCase>& info) {
  std::string name;
  // Takes the part after the last '/' up to the first '.', keeping only letters and digits:
  // "icon-dark.png" gives "icondark". Each path has a '/', and the names must stay distinct for
  // the suite.
  for (const char* c = std::strrchr(info.param.path, '/') + 1; *c && *c != '.'; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

class AppImageTest : public ::testing::TestWithParam<SImageCase> {};

TEST_P(AppImageTest, LoadsAtItsSize) {
  // A QPixmap needs a GUI application to exist before it is made.
  ui_test::OffscreenApp();
  const QPixmap pixmap(QString::fromLatin1(GetParam().path));
  ASSERT_FALSE(pixmap.isNull());
  EXPECT_EQ(pixmap.size(), GetParam().size);
}

// Each case pairs a resource path with the size its image must load at.
INSTANTIATE_TEST_SUITE_P(Images, AppImageTest,
                         ::testing::Values(SImageCase{":/images/icon-dark.png", QSize(44, 44)},
                                           SImageCase{":/images/icon-macos.png", QSize(256, 256)},
                                           SImageCase{":/images/statusBatteryLowWhite.png", QSize(56, 18)},
                                           SImageCase{":/images/statusBatteryMidWhite.png", QSize(56, 18)},
                                           SImageCase{":/images/statusBatteryFullWhite.png", QSize(56, 18)},
                                           SImageCase{":/images/lock_icon.png", QSize(24, 18)},
                                           SImageCase{":/images/zuno cam - mac.png", QSize(1024, 600)}),
                         CaseName);

TEST(LicensePageTest, NamesEachLinkedComponentWithItsLicence) {
  // The licence page is read from the same resource path the application uses.
  QFile page(QStringLiteral(":/FWOpenSourceLicenses.html"));
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(page.readAll());
  for (const char* component : {"Qt 5", "FFmpeg", "libavcodec", "libavutil", "libswscale", "OpenSSL", "Avahi",
                                "RapidJSON", "zlib"})
    EXPECT_TRUE(html.contains(QLatin1String(component))) << component;
  // Each component's licence texts, escaped (their e-mail addresses are in <>).
  EXPECT_EQ(html.count(QStringLiteral("<pre>")), 6);
  // An escaped '<' shows the licence texts' angle brackets were turned into entities.
  EXPECT_TRUE(html.contains(QLatin1String("&lt;")));
  // Test-only libraries must not be listed among the linked components.
  EXPECT_FALSE(html.contains(QLatin1String("GoogleTest")));
}

}  // namespace

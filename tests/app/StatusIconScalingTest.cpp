/*
 * Tests proportional scaling of status icon images. An image is fitted inside the target so that
 * it keeps its shape, and it is centred with transparent margins. The result keeps the source's
 * template flag, and nothing drawable yields a null image. Helpers build solid black sources,
 * sample the alpha along the middle row or column, and compare the samples with a tolerance of 2.
 * The last test wraps the scaling in a QIcon under an offscreen application, which stays alive
 * until the program ends, and checks pixmaps at more than one size.
 */
#include "app/StatusIconScaling.h"

#include <QColor>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QVector>
#include <gtest/gtest.h>

#include "app/ScalingIconEngine.h"

namespace {

QImage Opaque(int width, int height, bool isTemplate) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  SetTemplateImage(image, isTemplate);
  return image;
}

// The alpha values along the middle column (down) or the middle row (across).
QVector<int> Alphas(const QImage& image, bool down) {
  QVector<int> alphas;
  const int n = down ? image.height() : image.width();
  for (int i = 0; i < n; ++i)
    alphas.append(qAlpha(down ? image.pixel(image.width() / 2, i) : image.pixel(i, image.height() / 2)));
  return alphas;
}

// Transparent, then a half-covered pixel, `full` opaque ones, a half one and
// transparent again: a drawing centred 5.5 px from either edge of 22.
QVector<int> CentredAlphas(int full) {
  // For full = 10: 5 + 1 + 10 + 1 + 5 = 22 samples. An 11 px drawing starting at 5.5 covers half
  // of pixels 5 and 16, so those read about 128.
  QVector<int> alphas(5, 0);
  alphas.append(128);
  alphas.append(QVector<int>(full, 255));
  alphas.append(128);
  alphas.append(QVector<int>(5, 0));
  return alphas;
}

::testing::AssertionResult NearlyEqual(const QVector<int>& actual, const QVector<int>& expected) {
  bool same = actual.size() == expected.size();
  // The tolerance of 2 absorbs rounding of the half-covered pixels, which may come out as 127 or
  // 129 rather than 128.
  for (int i = 0; same && i < actual.size(); ++i) same = std::abs(actual[i] - expected[i]) <= 2;
  if (same) return ::testing::AssertionSuccess();
  auto text = [](const QVector<int>& v) {
    std::string s;
    for (int a : v) s += std::to_string(a) + " ";
    return s;
  };
  return ::testing::AssertionFailure() << "alphas " << text(actual) << "\n instead of " << text(expected);
}

TEST(StatusIconScalingTest, FitsTheImageIntoTheTargetKeepingItsShapeAndTemplateFlag) {
  struct SCase {
    const char* name;
    QImage source;
    QSizeF target;
    QVector<int> down;    // alphas along the middle column
    QVector<int> across;  // and along the middle row
  };
  const QVector<int> full(22, 255);
  const SCase cases[] = {
      {"44 x 44 becomes 22 x 22", Opaque(44, 44, true), QSizeF(22, 22), full, full},
      {"equal size is drawn whole", Opaque(22, 22, true), QSizeF(22, 22), full, full},
      {"44 x 22 becomes 22 x 11, 5.5 px from top and bottom", Opaque(44, 22, true), QSizeF(22, 22),
       CentredAlphas(10), full},
      {"22 x 44 becomes 11 x 22, 5.5 px from either side", Opaque(22, 44, false), QSizeF(22, 22), full,
       CentredAlphas(10)},
      {"a small image grows", Opaque(4, 2, false), QSizeF(22, 22), CentredAlphas(10), full},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage scaled = ScaleProportionallyToSize(c.source, c.target);
    // Every case expects an output of exactly the target size, with any unused space left
    // transparent.
    ASSERT_EQ(scaled.size(), QSize(22, 22));
    EXPECT_TRUE(NearlyEqual(Alphas(scaled, true), c.down));
    EXPECT_TRUE(NearlyEqual(Alphas(scaled, false), c.across));
    EXPECT_EQ(IsTemplateImage(scaled), IsTemplateImage(c.source));
  }
}

TEST(StatusIconScalingTest, NothingToDrawGivesANullImage) {
  struct SCase {
    const char* name;
    QImage source;
    QSizeF target;
  };
  const SCase cases[] = {
      {"null image", QImage(), QSizeF(22, 22)},
      {"0 x 0", QImage(0, 0, QImage::Format_ARGB32), QSizeF(22, 22)},
      {"one side 0", QImage(0, 22, QImage::Format_ARGB32), QSizeF(22, 22)},
      {"empty target", Opaque(44, 44, true), QSizeF(0, 0)},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ScaleProportionallyToSize(c.source, c.target).isNull());
  }
}

TEST(StatusIconScalingTest, TheIconScalesItsSourceToEverySizeAskedFor) {
  // Pixmaps need the application; it lives as long as the program, as Qt's
  // offscreen platform expects.
  static int argc = 1;
  static char name[] = "status_icon_test";
  static char* argv[] = {name, nullptr};
  // The platform must be chosen before the application is made. The pointer is never deleted, so
  // the application outlives every test.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;

  const QIcon icon = ScalingIcon(Opaque(44, 22, true));
  // A template source makes the icon a mask; the non-template source two checks below does not.
  EXPECT_TRUE(icon.isMask());
  const QImage small = icon.pixmap(QSize(22, 22)).toImage();
  ASSERT_EQ(small.size(), QSize(22, 22));
  EXPECT_TRUE(NearlyEqual(Alphas(small, true), CentredAlphas(10)));
  // Asking for 44 x 44 gives a pixmap of that size, not the 22 px one made earlier.
  EXPECT_EQ(icon.pixmap(QSize(44, 44)).size(), QSize(44, 44));

  EXPECT_FALSE(ScalingIcon(Opaque(44, 44, false)).isMask());
  EXPECT_TRUE(ScalingIcon(QImage()).pixmap(QSize(22, 22)).isNull());
  EXPECT_TRUE(ScalingIcon(QImage(0, 0, QImage::Format_ARGB32)).pixmap(QSize(22, 22)).isNull());
}

}  // namespace

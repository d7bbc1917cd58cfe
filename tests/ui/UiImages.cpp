// Showing windows, taking their pictures and comparing them with references.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QWindow>
#include <QtTest/QTest>
#include <cstdlib>
#include <string>

#include "tests/ui/Settle.h"
#include "tests/ui/UiHarness.h"

namespace ui_test {
namespace {

// A pair of pixels differs when any one of the four channels, alpha included, is more than
// tolerance apart. With tolerance 24, red 100 against 125 differs, but 100 against 124 does not.
bool Differs(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) > tolerance || std::abs(qGreen(a) - qGreen(b)) > tolerance ||
         std::abs(qBlue(a) - qBlue(b)) > tolerance || std::abs(qAlpha(a) - qAlpha(b)) > tolerance;
}

// Writes the whole ARGB value as eight zero-padded hex digits with alpha first; opaque red becomes
// #ffff0000.
std::string Hex(QRgb pixel) { return QStringLiteral("#%1").arg(pixel, 8, 16, QLatin1Char('0')).toStdString(); }

}  // namespace

void Settle() {
  // Layouts, deferred paints and deletes run as posted events; a few rounds
  // let the ones they post run too.
  for (int round = 0; round < 3; ++round) QTest::qWait(20);
}

QImage GrabFromScreen(const QWidget* widget) {
  // Window id 0 grabs from the root window, so the rectangle must be in global coordinates. The
  // result is what the server shows there, including anything lying over the widget.
  const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
  return widget->screen()->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height()).toImage();
}

// grab() is not const, hence the cast. It paints the widget itself instead of reading the server,
// which gives GrabFromScreen something to be compared with.
QImage Render(const QWidget* widget) { return const_cast<QWidget*>(widget)->grab().toImage(); }

void ShowAndSettle(QWidget* window) {
  window->show();
  // An unexposed window adds a nonfatal failure and the function carries on, so later checks in
  // the test still report.
  if (!QTest::qWaitForWindowExposed(window)) ADD_FAILURE() << "the window was never exposed";
  // No window manager hands out the focus on the test's X server.
  if (window->windowType() != Qt::Popup) QApplication::setActiveWindow(window);
  Settle();
}

::testing::AssertionResult SimilarImages(const QImage& actual, const QImage& expected, int tolerance,
                                         int maxOddPixels) {
  // Only actual is checked for null. A null expected picture has a different size and fails at the
  // next check.
  if (actual.isNull()) return ::testing::AssertionFailure() << "no picture";
  // A size mismatch fails before any pixel is compared, and both sizes are reported.
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << " instead of "
                                         << expected.width() << "x" << expected.height();
  // Converting both pictures lets each scan line be read as a QRgb array, whatever format the
  // picture was loaded or grabbed in.
  const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
  const QImage e = expected.convertToFormat(QImage::Format_ARGB32);
  int odd = 0;
  QPoint first;
  for (int y = 0; y < a.height(); ++y) {
    const auto* lineA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* lineE = reinterpret_cast<const QRgb*>(e.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      if (!Differs(lineA[x], lineE[x], tolerance)) continue;
      // Only the first differing pixel in row order from the top left is kept for the message.
      // Every differing pixel is counted.
      if (odd++ == 0) first = QPoint(x, y);
    }
  }
  // With maxOddPixels 3, three differing pixels pass and a fourth fails.
  if (odd <= maxOddPixels) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << odd << " of " << a.width() * a.height() << " pixels differ by more than "
                                       << tolerance << " (" << maxOddPixels << " may); the first at (" << first.x()
                                       << ", " << first.y() << ") is " << Hex(a.pixel(first)) << " instead of "
                                       << Hex(e.pixel(first));
}

::testing::AssertionResult MatchesReference(const QImage& actual, const QString& name, int tolerance,
                                            int maxOddPixels) {
  const QString file = QStringLiteral("%1@%2x").arg(name).arg(Scale());
  const QString reference = QStringLiteral(ZUNO_UI_REFERENCE_DIR "/%1.png").arg(file);
  if (qgetenv("ZUNO_UI_WRITE_REFERENCES") == "1") {
    // mkpath creates the folder when it is missing. A null picture or a failed save fails the
    // check instead of passing it.
    if (actual.isNull() || !QDir().mkpath(QStringLiteral(ZUNO_UI_REFERENCE_DIR)) || !actual.save(reference))
      return ::testing::AssertionFailure() << "cannot write " << reference.toStdString();
    return ::testing::AssertionSuccess();
  }
  // A missing or unreadable reference loads as a null image and fails with a hint, instead of
  // being reported as a size mismatch.
  const QImage expected(reference);
  ::testing::AssertionResult result =
      expected.isNull() ? ::testing::AssertionFailure() << "no reference (ZUNO_UI_WRITE_REFERENCES=1 writes it)"
                        : SimilarImages(actual, expected, tolerance, maxOddPixels);
  // The actual picture goes beside the test binary, not into the reference folder, so a failing
  // run never overwrites a reference.
  const QString written = QCoreApplication::applicationDirPath() + QStringLiteral("/%1.actual.png").arg(file);
  if (result) {
    // Deleting the leftover means only current mismatches leave files behind.
    QFile::remove(written);  // of an earlier look
    return result;
  }
  // A failed save is noted in the message, and both paths are still listed.
  if (!actual.save(written)) result << "\n  (cannot write " << written.toStdString() << ")";
  return result << "\n  reference: " << reference.toStdString() << "\n  actual:    " << written.toStdString();
}

}  // namespace ui_test

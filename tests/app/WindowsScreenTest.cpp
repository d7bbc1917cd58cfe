// The application's own windows as the X server shows them: widget tree (texts,
// order, geometry) and reviewed reference pictures, at scale 1 and 2.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <cstdlib>
#include <memory>

#include "app/AboutDialog.h"
#include "app/DebugDialog.h"
#include "app/ImageBox.h"
#include "app/LicenseWnd.h"
#include "app/MessageWindow.h"
#include "tests/ui/UiHarness.h"

namespace {

// Each test begins with ui_test::ScreenApp(), so every window below is built only after that call.
class WindowsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { ui_test::ScreenApp(); }
};

// The screen's picture of the window, or its own rendering where the window is
// larger than the screen (the first-run and debug windows at scale 2).
QImage Picture(const QWidget* window) {
  // The rectangle uses the widget's own top-left in global coordinates and its own size, so a
  // window frame drawn around it does not count towards fitting on the screen.
  const QRect onScreen(window->mapToGlobal(QPoint(0, 0)), window->size());
  return window->screen()->geometry().contains(onScreen) ? ui_test::GrabFromScreen(window) : ui_test::Render(window);
}

template <class T>
T* Child(const QWidget* window, const char* name) {
  // A missing child is recorded by name as a non-fatal failure; the null result is still returned
  // and the test goes on.
  T* child = window->findChild<T*>(QLatin1String(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// Expects a horizontal layout with object name `group` whose every item holds a QPushButton; texts
// come back in layout order, e.g. {"NO", "YES"} for set 4's right group, so the comparisons check
// order as well as wording.
QStringList Texts(const QWidget* window, const char* group) {
  QStringList texts;
  auto* layout = window->findChild<QHBoxLayout*>(QLatin1String(group));
  for (int i = 0; i < layout->count(); ++i) texts << static_cast<QPushButton*>(layout->itemAt(i)->widget())->text();
  return texts;
}

// `name` is both the trace label and the reference picture's name; `set` is the button set given
// to QVLMessageWindow; `left` and `right` are the expected texts of its two button groups.
struct SMessageCase {
  const char* name;
  int set;
  QString message;
  QStringList left;
  QStringList right;
};

// Sixty lines joined by <br>, which rich text shows as separate lines, give a message much taller
// than the other cases'.
QString LongMessage() {
  QStringList lines;
  for (int i = 1; i <= 60; ++i) lines << QStringLiteral("Line %1 of a long message about the camera").arg(i);
  return lines.join(QStringLiteral("<br>"));
}

TEST_F(WindowsScreenTest, MessageWindows) {
  const QString question = QStringLiteral("A newer firmware is available for <b>Zuno Crest</b>. Install it now?");
  const SMessageCase cases[] = {
      {"message-window-set1", 1, question, {}, {"CANCEL", "OK"}},
      {"message-window-set4", 4, question, {"CANCEL"}, {"NO", "YES"}},
      {"message-window-set5", 5, question, {"ALWAYSNEWER"}, {"NO", "YES"}},
      {"message-window-set6", 6, QStringLiteral("Cannot start"), {}, {"OK"}},
      {"message-window-set8", 8, QStringLiteral("The camera's firmware is damaged."), {}, {"CANCEL", "RECOVER FIRMWARE"}},
      {"message-window-long", 1, LongMessage(), {}, {"CANCEL", "OK"}},
  };
  for (const SMessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    QVLMessageWindow window(nullptr, c.message, c.set, Qt::RichText, Qt::Dialog, QSize(-1, -1));
    window.setWindowTitle(QStringLiteral("Zuno Wireless Webcam"));
    ::testing::AssertionResult matches = ::testing::AssertionFailure() << "never shown";
    // The button clicked is the last of the right group: "OK" for set 1, "YES" for sets 4 and 5,
    // "RECOVER FIRMWARE" for set 8.
    ui_test::ClickWhenModal(c.right.last(), [&](QWidget* shown) {
      ui_test::ShowAndSettle(shown);
      EXPECT_EQ(Texts(shown, "layout_btn"), c.left);
      EXPECT_EQ(Texts(shown, "layout_btn_right"), c.right);
      const auto* label = Child<QLabel>(shown, "label_message");
      EXPECT_EQ(label->mapTo(shown, QPoint(0, 0)), QPoint(31, 26));
      // The right group ends 20 + 11 from the edge, its buttons 10 apart; the left one starts at 31.
      QList<QPushButton*> right;
      // Buttons are gathered in the order of c.right, matched by text, so right[i] pairs with
      // c.right[i]; a text found twice would grow the list and fail the size check below.
      for (const QString& text : c.right)
        for (QPushButton* b : shown->findChildren<QPushButton*>())
          if (b->text() == text) right << b;
      ASSERT_EQ(right.size(), c.right.size());
      EXPECT_EQ(right.last()->mapTo(shown, QPoint(right.last()->width(), 0)).x(), shown->width() - 31);
      // Worked example: a button at x 300 that is 80 wide ends at 380, so the next one must start
      // at 390.
      for (int i = 1; i < right.size(); ++i) EXPECT_EQ(right[i]->x() - (right[i - 1]->x() + right[i - 1]->width()), 10);
      for (QPushButton* b : right) EXPECT_EQ(b->height(), 30);
      if (!c.left.isEmpty()) {
        for (QPushButton* b : shown->findChildren<QPushButton*>())
          if (b->text() == c.left.first()) {
            EXPECT_EQ(b->mapTo(shown, QPoint(0, 0)).x(), 31);
          }
      }
      // Compared while the window is shown; the result is kept in `matches` and checked once Exec
      // returns.
      matches = ui_test::MatchesReference(Picture(shown), QLatin1String(c.name));
    });
    window.Exec();
    EXPECT_TRUE(matches);
  }
}

TEST_F(WindowsScreenTest, About) {
  AboutDialog about(nullptr);
  about.SetAppName(QStringLiteral("Zuno Wireless Webcam"));
  about.SetVersion(QStringLiteral("Version 1.0.18"));
  about.move(40, 40);
  ui_test::ShowAndSettle(&about);
  // Every row is centred; they stand in this order from the top margin of 11 on.
  int above = 0;
  // Centres may differ from half the width by 1 pixel to allow for odd widths; each centre must
  // lie strictly below the previous one, which fixes the top-down order.
  for (const char* name : {"icon", "app_name", "version", "copyright"}) {
    SCOPED_TRACE(name);
    const auto* row = Child<QLabel>(&about, name);
    EXPECT_NEAR(row->geometry().center().x(), about.width() / 2, 1);
    EXPECT_GT(row->geometry().center().y(), above);
    above = row->geometry().center().y();
  }
  EXPECT_EQ(Child<QLabel>(&about, "icon")->y(), 11);
  EXPECT_TRUE(ui_test::MatchesReference(Picture(&about), QStringLiteral("about")));
}

TEST_F(WindowsScreenTest, FirstRun) {
  QImageBox box(nullptr);
  const QRect available = box.screen()->availableGeometry();
  // The frame size is capped at the available area, then centred in it; e.g. a 1050×700 frame on a
  // 1920×1080 area gives the top-left (435, 190).
  QRect expected(QPoint(), box.frameGeometry().size().boundedTo(available.size()));
  expected.moveCenter(available.center());
  ui_test::ShowAndSettle(&box);
  EXPECT_EQ(box.frameGeometry().topLeft(), expected.topLeft());
  // The closeness of the two centres is checked only at scale 1.
  if (ui_test::Scale() == 1) {
    EXPECT_LE((box.frameGeometry().center() - available.center()).manhattanLength(), 2);
  }
  const auto* picture = Child<QLabel>(&box, "label");
  EXPECT_EQ(picture->x(), 9);
  EXPECT_GE(picture->y(), 9);
  EXPECT_EQ(picture->size(), QSize(1024, 600));
  const auto* ok = Child<QPushButton>(&box, "pushButton");
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_EQ(ok->geometry().right(), box.width() - 10);
  const auto* link = Child<QLabel>(&box, "help_link");
  EXPECT_LT(link->geometry().right(), ok->x());
  // The link is a rich-text anchor whose target is the build's ZUNO_TUTORIAL_URL.
  EXPECT_EQ(link->text(), QStringLiteral("<a href=\"%1\">Learn more</a>").arg(QStringLiteral(ZUNO_TUTORIAL_URL)));
  EXPECT_TRUE(ui_test::MatchesReference(Picture(&box), QStringLiteral("first-run")));
}

TEST_F(WindowsScreenTest, Licenses) {
  QVirtualCamLicenseWnd window(nullptr);
  window.move(0, 0);
  ui_test::ShowAndSettle(&window);
  const auto* logo = Child<QLabel>(&window, "logo");
  const auto* browser = Child<QTextBrowser>(&window, "textBrowser");
  const auto* ok = Child<QPushButton>(&window, "btn_close");
  EXPECT_EQ(logo->size(), QSize(64, 64));
  EXPECT_EQ(logo->y(), browser->y());
  // At least 26 pixels between the logo's right edge and the browser's left edge.
  EXPECT_GE(browser->x() - (logo->x() + logo->width()), 26);
  EXPECT_EQ(ok->geometry().right(), browser->geometry().right());
  EXPECT_EQ(ok->y() - (browser->y() + browser->height()), 14);
  // A long page is laid out bit by bit while the event loop idles; finish it, so
  // that the scroll bars are final whatever the speed of the build.
  browser->document()->documentLayout()->frameBoundingRect(browser->document()->rootFrame());
  // Settled again so that the layout finished above is painted before the picture is taken.
  ui_test::ShowAndSettle(&window);
  EXPECT_TRUE(ui_test::MatchesReference(Picture(&window), QStringLiteral("licenses")));
}

// The unchecked "My Precious" box shows nothing but the window's background.
bool ShowsOnlyBackground(const QImage& picture, const QRect& area) {
  // The reference colour is read 2 pixels left of the area, so the area must start at x 2 or more;
  // every pixel of the inclusive area must equal it, and the first that differs returns false.
  const QColor background = picture.pixelColor(area.topLeft() - QPoint(2, 0));
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (picture.pixelColor(x, y) != background) return false;
  return true;
}

TEST_F(WindowsScreenTest, DebugWindowSettingsAndMessages) {
  DebugDialog dialog(true, false, 200, nullptr);
  dialog.SetUpdateInterval(86400000);
  dialog.move(0, 0);
  ui_test::ShowAndSettle(&dialog);
  const auto* period = Child<QLineEdit>(&dialog, "periodicalUpdateEdit");
  const auto* delay = Child<QLineEdit>(&dialog, "streamStopDelayValue");
  EXPECT_EQ(period->x(), delay->x());
  EXPECT_EQ(period->width(), 274);
  EXPECT_LT(period->y(), Child<QCheckBox>(&dialog, "force1080")->y());
  EXPECT_LT(Child<QCheckBox>(&dialog, "force1080")->y(), delay->y());

  auto* secret = Child<QCheckBox>(&dialog, "secret");
  // The picture is compared in scaled pixels, so the box's position and size are multiplied by the
  // scale: at scale 2, a 20-pixel-wide box at x 100 covers columns 200 to 239.
  const QRect secretArea(secret->mapTo(&dialog, QPoint(0, 0)) * ui_test::Scale(), secret->size() * ui_test::Scale());
  EXPECT_TRUE(ShowsOnlyBackground(Picture(&dialog), secretArea));
  EXPECT_TRUE(ui_test::MatchesReference(Picture(&dialog), QStringLiteral("debug-settings")));
  // Clicking the box must make it show more than the background and make the "ostrel_enable" box
  // visible.
  secret->click();
  ui_test::ShowAndSettle(&dialog);
  EXPECT_FALSE(ShowsOnlyBackground(Picture(&dialog), secretArea));
  EXPECT_TRUE(Child<QCheckBox>(&dialog, "ostrel_enable")->isVisible());
  EXPECT_TRUE(ui_test::MatchesReference(Picture(&dialog), QStringLiteral("debug-settings-revealed")));

  for (int i = 1; i <= 3; ++i)
    dialog.AddDebugMessage(QStringLiteral("[12:00:0%1.000] [QStreamSession::OnVideoFrame]: frame %1").arg(i));
  // Index 4 selects the fifth tab, and the three lines added above are pictured there.
  Child<QTabWidget>(&dialog, "tabWidget")->setCurrentIndex(4);
  ui_test::ShowAndSettle(&dialog);
  EXPECT_TRUE(ui_test::MatchesReference(Picture(&dialog), QStringLiteral("debug-messages")));
}

}  // namespace

#pragma once
// What the window and menu tests share: a Qt application on a private X server
// (Xvfb) or on the offscreen platform, screen grabs compared with reviewed
// reference pictures, a driver that answers modal windows, the links a window
// opens, and sample sources for the tray menu.
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

class QApplication;

namespace ui_test {

// One QApplication for the test program. On a screen: starts an Xvfb of its own
// (free display number, 1600 x 1200 x 24, torn down at exit), sets DISPLAY,
// the xcb platform, the Fusion style, QT_FONT_DPI=96 and the device pixel
// ratio from ZUNO_UI_SCALE (1 unless set to 2). Offscreen: the offscreen
// platform. Either way quitting on the last closed window is off. Call before
// any widget exists; a program uses one kind.
QApplication* ScreenApp();
QApplication* OffscreenApp();
// The same setup on the display the environment names (ui-preview's).
QApplication* DisplayApp();

// The scale the screen application was started with (1 or 2).
int Scale();

// The window's area as the X server shows it (root window grab), and the
// widget's own rendering; both at the device pixel ratio.
QImage GrabFromScreen(const QWidget* widget);
QImage Render(const QWidget* widget);

// Shows the window, waits until it is exposed and its events are drained.
void ShowAndSettle(QWidget* window);

// Whether two pictures of one size differ per channel by at most `tolerance`
// in all but `maxOddPixels` pixels.
::testing::AssertionResult SimilarImages(const QImage& actual, const QImage& expected, int tolerance = 24,
                                         int maxOddPixels = 0);

// Compares with the reviewed reference tests/ui/references/<name>@<scale>x.png.
// With ZUNO_UI_WRITE_REFERENCES=1 it writes the reference instead (and passes);
// on a mismatch it writes the actual picture beside the test's binary as
// <name>@<scale>x.actual.png and names it in the failure (a match removes it).
::testing::AssertionResult MatchesReference(const QImage& actual, const QString& name, int tolerance = 24,
                                            int maxOddPixels = 0);

// Answers the next modal window (QApplication::activeModalWidget, or a window-
// modal box shown with open()) once it is shown: clicks the button with this
// text, or sends the key to its focus widget, or closes the window. `before`
// runs first on the window (to type text, take a grab, ...). Several answers
// take the next new modal windows in the order they were asked for, also a box
// that an answered one opens. The button text matches with or without its '&'.
// An answer waits however long its window takes; one still waiting when the
// test ends, or no such button (the box is then rejected), fails the test.
void ClickWhenModal(const QString& buttonText, std::function<void(QWidget*)> before = {});
void KeyWhenModal(int key, std::function<void(QWidget*)> before = {});
void CloseWhenModal(std::function<void(QWidget*)> before = {});

// What a person sees of a dialog or sheet: its window title, the texts of its
// visible labels top to bottom (then left to right) and its visible buttons
// left to right, with whether each is the default one and its "btn_style".
struct SButtonSeen {
  QString text;
  bool isDefault = false;
  QString style;
  bool operator==(const SButtonSeen& o) const {
    return text == o.text && isDefault == o.isDefault && style == o.style;
  }
};
struct SDialogSeen {
  QString windowTitle;
  QStringList texts;
  QList<SButtonSeen> buttons;
};
SDialogSeen DescribeDialog(const QWidget* window);
// A `before` for the answers above that appends the window's description.
std::function<void(QWidget*)> RecordInto(QList<SDialogSeen>* seen);

// Catches the links windows open (QDesktopServices: http, https, mailto, file)
// while it lives.
class CUrlCapture {
 public:
  CUrlCapture();
  ~CUrlCapture();
  QList<QUrl> Urls() const;

 private:
  struct SImpl;
  std::unique_ptr<SImpl> m;
};

// Tray menu sources for the pictures: a checked one with a statistics line and
// battery 80; a locked, disabled one at 44; a "Ready" one at 74 with a title
// too long for the menu.
struct SSampleSource {
  QString id;
  QString title;
  QString status;
  int battery;
  bool locked;
  bool disabled;
  bool checked;
};
QList<SSampleSource> SampleSources();

}  // namespace ui_test

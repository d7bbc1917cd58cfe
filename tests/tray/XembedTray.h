#pragma once
// An XEmbed tray (trayer) on the X server the environment names, for pictures
// of a tray menu where a tray puts it. A program's tray icon docks there when
// its session bus has no StatusNotifierWatcher. Windows are found by the
// _NET_WM_PID that Qt sets on each of its windows; rectangles are in the
// server's pixels.
//
//   ui_test::ScreenApp();                       // the test's X server
//   tray_test::CXembedTray tray;
//   tray.Start(&error);
//   ... start the program on that server ...
//   const QRect icon = Steady<QRect>([&] { return tray.DockedIcon(pid); });
//   tray.ClickIcon(pid, XCB_BUTTON_INDEX_3, &error);
//   ShowsReference([&] { return tray.DockedIcon(pid) | tray.PopupMenu(pid); }, "...");
#include <xcb/xcb.h>

#include <QImage>
#include <QRect>
#include <QString>
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "tests/common/ChildProcess.h"
#include "tests/common/TestApp.h"

namespace tray_test {

class CXembedTray {
 public:
  CXembedTray() = default;
  ~CXembedTray();
  CXembedTray(const CXembedTray&) = delete;
  CXembedTray& operator=(const CXembedTray&) = delete;

  // Starts trayer at the screen's top right and waits until it owns the
  // screen's tray selection; false with the reason when it does not.
  bool Start(QString* error);

  // The shown icon the program has docked in the tray; empty while none.
  QRect DockedIcon(qint64 pid) const;
  // The program's shown pop-up menu (a window of type popup menu); empty
  // while none.
  QRect PopupMenu(qint64 pid) const;
  // Presses and releases this button (XCB_BUTTON_INDEX_1 left, _3 right) on
  // the middle of the program's docked icon, as the X server passes a click on
  // the tray on; false with the reason when no icon is docked.
  bool ClickIcon(qint64 pid, xcb_button_t button, QString* error) const;

 private:
  // The first shown window of the program that is docked (reparented away
  // from the root window), or else a top-level pop-up menu.
  xcb_window_t FindWindow(qint64 pid, bool docked) const;
  QRect RootRect(xcb_window_t window) const;

  xcb_connection_t* m_Connection = nullptr;
  xcb_window_t m_Root = 0;
  xcb_atom_t m_PidAtom = 0;
  xcb_atom_t m_TypeAtom = 0;
  xcb_atom_t m_PopupMenuAtom = 0;
  test_common::CChildProcess m_Trayer;
};

// What the screen shows in this rectangle of server pixels (test process on
// the same X server).
QImage GrabArea(const QRect& area);

// Runs events until `read` gives a value that is not empty and stays so a
// while (a docked icon the tray has sized, a menu that has painted); that
// value, or an empty one when none came in time.
template <typename T>
T Steady(const std::function<T()>& read) {
  T last;
  T value = read();
  test_common::WaitFor(
      [&] {
        last = value;
        test_common::Drain(std::chrono::milliseconds(100));
        value = read();
        return !value.isNull() && value == last;
      },
      test_common::Events());
  return value == last ? value : T();
}

// Whether the screen shows the reviewed picture `name` (ui_test::MatchesReference)
// in `area()`, read afresh at each look: a program paints a window it has mapped
// only when it gets to it, and a picture that stays a while may still be an
// unpainted one. Runs events until it does; the last comparison when it never did.
::testing::AssertionResult ShowsReference(const std::function<QRect()>& area, const QString& name);

}  // namespace tray_test

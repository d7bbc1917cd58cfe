/*
 * Runs trayer as an XEmbed tray and inspects it over a connection of its own. Start connects to
 * the display, interns the atoms the window search compares, launches trayer and waits until it
 * owns the screen's tray selection; every other method uses the connection, root and atoms set
 * there. FindWindow walks the window tree for a program's windows, and the rectangle and click
 * methods build on it. ShowsReference compares screen grabs with a reviewed picture.
 */
#include "tests/tray/XembedTray.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <vector>

#include "tests/common/TestApp.h"
#include "tests/tray/XcbReplies.h"
#include "tests/ui/UiHarness.h"

namespace tray_test {

CXembedTray::~CXembedTray() {
  if (m_Trayer.state() != QProcess::NotRunning) {
    m_Trayer.terminate();
    if (!m_Trayer.waitForFinished(10000)) {
      m_Trayer.kill();
      m_Trayer.waitForFinished(10000);
    }
  }
  // xcb_connect returns a connection object even when it fails, and that object also has to be
  // disconnected.
  if (m_Connection) xcb_disconnect(m_Connection);
}

bool CXembedTray::Start(QString* error) {
  int screenNumber = 0;
  m_Connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(m_Connection)) {
    *error = QStringLiteral("cannot reach the X server ") + qEnvironmentVariable("DISPLAY");
    return false;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_Connection));
  // Steps the iterator to the screen the display names.
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  m_Root = screens.data->root;
  m_PidAtom = Atom(m_Connection, "_NET_WM_PID");
  m_TypeAtom = Atom(m_Connection, "_NET_WM_WINDOW_TYPE");
  m_PopupMenuAtom = Atom(m_Connection, "_NET_WM_WINDOW_TYPE_POPUP_MENU");
  // The tray selection is per screen, _NET_SYSTEM_TRAY_S0 for screen 0.
  const xcb_atom_t selection = Atom(m_Connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber));

  m_Trayer.setStandardOutputFile(QProcess::nullDevice());
  m_Trayer.setStandardErrorFile(QProcess::nullDevice());
  m_Trayer.start(QStringLiteral("trayer"),
                 {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32", "--SetDockType",
                  "false", "--SetPartialStrut", "false", "--tint", "0xffd0d0d0"});
  if (!m_Trayer.waitForStarted(10000)) {
    *error = QStringLiteral("trayer does not start (is the package trayer installed?): ") + m_Trayer.errorString();
    return false;
  }
  // A started process is not enough: icons dock only with the selection's owner, so this polls for
  // one for up to 20 seconds.
  const bool owned = test_common::WaitFor(
      [&] {
        auto reply = Take(
            xcb_get_selection_owner_reply(m_Connection, xcb_get_selection_owner(m_Connection, selection), nullptr));
        return reply && reply->owner != XCB_NONE;
      },
      test_common::Events(), std::chrono::seconds(20));
  if (!owned) *error = QStringLiteral("trayer did not take the tray selection");
  return owned;
}

xcb_window_t CXembedTray::FindWindow(qint64 pid, bool docked) const {
  // Depth-first walk with an explicit stack; children are queued before any filter, so the whole
  // tree is searched.
  std::vector<xcb_window_t> pending{m_Root};
  while (!pending.empty()) {
    const xcb_window_t window = pending.back();
    pending.pop_back();
    auto tree = Take(xcb_query_tree_reply(m_Connection, xcb_query_tree(m_Connection, window), nullptr));
    if (!tree) continue;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) pending.push_back(children[i]);
    // A docked icon is reparented into the tray, so its parent is not the root; a pop-up menu is a
    // direct child of the root.
    if (window == m_Root || docked == (tree->parent == m_Root)) continue;
    auto attributes =
        Take(xcb_get_window_attributes_reply(m_Connection, xcb_get_window_attributes(m_Connection, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    // The PID property must hold exactly the one value pid.
    if (Values(m_Connection, window, m_PidAtom) != std::vector<quint32>{static_cast<quint32>(pid)}) continue;
    if (docked) return window;
    for (const quint32 type : Values(m_Connection, window, m_TypeAtom))
      if (type == m_PopupMenuAtom) return window;
  }
  return XCB_NONE;
}

QRect CXembedTray::RootRect(xcb_window_t window) const {
  return tray_test::RootRect(m_Connection, m_Root, window);
}

QRect CXembedTray::DockedIcon(qint64 pid) const { return RootRect(FindWindow(pid, true)); }

QRect CXembedTray::PopupMenu(qint64 pid) const { return RootRect(FindWindow(pid, false)); }

bool CXembedTray::ClickIcon(qint64 pid, xcb_button_t button, QString* error) const {
  const xcb_window_t icon = FindWindow(pid, true);
  const QRect area = RootRect(icon);
  if (area.isEmpty()) {
    *error = QStringLiteral("no icon of %1 is docked").arg(pid);
    return false;
  }
  // Sent to the icon's own client, as the server would pass a click on it on.
  for (const uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
    xcb_button_press_event_t event = {};
    event.response_type = type;
    event.detail = button;
    event.root = m_Root;
    event.event = icon;
    event.child = XCB_NONE;
    event.root_x = static_cast<int16_t>(area.center().x());
    event.root_y = static_cast<int16_t>(area.center().y());
    event.event_x = static_cast<int16_t>(area.width() / 2);
    event.event_y = static_cast<int16_t>(area.height() / 2);
    // A release carries the held button in its state, so button 3 gives XCB_BUTTON_MASK_1 << 2;
    // the press comes with no button held.
    event.state = type == XCB_BUTTON_RELEASE ? static_cast<uint16_t>(XCB_BUTTON_MASK_1 << (button - 1)) : 0;
    event.same_screen = 1;
    // With no event mask, the server delivers the event to the client that created the window,
    // which is the program that owns the icon.
    xcb_send_event(m_Connection, 0, icon, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  }
  xcb_flush(m_Connection);
  return true;
}

// Window 0 grabs the whole screen, and the area is then cut out of that grab.
QImage GrabArea(const QRect& area) { return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(area); }

::testing::AssertionResult ShowsReference(const std::function<QRect()>& area, const QString& name) {
  // The first look as before any other, so that writing the references takes a settled picture.
  ::testing::AssertionResult shows = ui_test::MatchesReference(Steady<QImage>([&] { return GrabArea(area()); }), name);
  // Once a comparison succeeds, the short-circuit keeps it, so the wait ends on the first match or
  // after 30 seconds.
  test_common::WaitFor([&] { return shows || (shows = ui_test::MatchesReference(GrabArea(area()), name)); },
                       test_common::Events(), std::chrono::seconds(30));
  return shows;
}

}  // namespace tray_test

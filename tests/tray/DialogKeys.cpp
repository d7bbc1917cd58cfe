/*
 * Finds a process's shown dialog among the root window's top-level children and sends it synthetic
 * key events. The constructor connects to the display from the environment, takes the root of its
 * default screen and interns three atoms. Dialog keeps only viewable windows whose _NET_WM_PID is
 * exactly the pid and whose window types include the dialog type. Type maps every character and
 * Return to keycodes through KeyCode and checks all of them before sending anything. It then sends
 * a press and a release for each key and flushes.
 */
#include "tests/tray/DialogKeys.h"

#include <vector>

#include "tests/tray/XcbReplies.h"

namespace tray_test {

namespace {

constexpr xcb_keysym_t kReturn = 0xff0d;

}  // namespace

CDialogKeys::CDialogKeys() {
  int screenNumber = 0;
  m_Connection = xcb_connect(nullptr, &screenNumber);
  // On a failed connection the root and atoms stay 0; Dialog checks the error itself and returns
  // XCB_NONE.
  if (xcb_connection_has_error(m_Connection)) return;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_Connection));
  // screenNumber is the display's default screen, for example 1 for ":0.1", so the iterator
  // advances that many times.
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  m_Root = screens.data->root;
  m_PidAtom = Atom(m_Connection, "_NET_WM_PID");
  m_TypeAtom = Atom(m_Connection, "_NET_WM_WINDOW_TYPE");
  m_DialogAtom = Atom(m_Connection, "_NET_WM_WINDOW_TYPE_DIALOG");
}

CDialogKeys::~CDialogKeys() { xcb_disconnect(m_Connection); }

xcb_window_t CDialogKeys::Dialog(qint64 pid) const {
  if (xcb_connection_has_error(m_Connection)) return XCB_NONE;
  auto tree = Take(xcb_query_tree_reply(m_Connection, xcb_query_tree(m_Connection, m_Root), nullptr));
  if (!tree) return XCB_NONE;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    const xcb_window_t window = children[i];
    auto attributes =
        Take(xcb_get_window_attributes_reply(m_Connection, xcb_get_window_attributes(m_Connection, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    // The PID property must hold exactly one value, equal to the pid.
    if (Values(m_Connection, window, m_PidAtom) != std::vector<quint32>{static_cast<quint32>(pid)}) continue;
    for (const quint32 type : Values(m_Connection, window, m_TypeAtom))
      if (type == m_DialogAtom) return window;
  }
  return XCB_NONE;
}

QRect CDialogKeys::Area(xcb_window_t dialog) const { return RootRect(m_Connection, m_Root, dialog); }

// The key whose unshifted symbol this is.
xcb_keycode_t CDialogKeys::KeyCode(xcb_keysym_t sym) const {
  const xcb_setup_t* setup = xcb_get_setup(m_Connection);
  // Keycodes run from min to max inclusive, so a range of 8..255 asks for 248 keys.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto map = Take(xcb_get_keyboard_mapping_reply(
      m_Connection, xcb_get_keyboard_mapping(m_Connection, setup->min_keycode, static_cast<uint8_t>(count)), nullptr));
  if (!map || map->keysyms_per_keycode == 0) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  for (int key = 0; key < count; ++key)
    if (syms[key * map->keysyms_per_keycode] == sym) return static_cast<xcb_keycode_t>(setup->min_keycode + key);
  return 0;
}

bool CDialogKeys::Type(xcb_window_t dialog, const QString& text, QString* error) const {
  std::vector<xcb_keycode_t> keys;
  // Latin-1 letters and digits are their own key symbols.
  for (const QChar c : text) keys.push_back(KeyCode(c.unicode()));
  keys.push_back(KeyCode(kReturn));
  // Every key is checked before any is sent, so text with an unmappable character types nothing at
  // all.
  for (const xcb_keycode_t key : keys)
    if (key == 0) {
      *error = QStringLiteral("no key for a character of \"%1\"").arg(text);
      return false;
    }
  for (const xcb_keycode_t key : keys) {
    for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
      xcb_key_press_event_t event = {};
      event.response_type = type;
      event.detail = key;
      event.root = m_Root;
      event.event = dialog;
      event.child = XCB_NONE;
      event.same_screen = 1;
      // With propagation off and an empty event mask, the X server delivers the event to the
      // client that created the dialog window.
      xcb_send_event(m_Connection, 0, dialog, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    }
  }
  // The events are flushed so they reach the server before Type returns.
  xcb_flush(m_Connection);
  return true;
}

}  // namespace tray_test

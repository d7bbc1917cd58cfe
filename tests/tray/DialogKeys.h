#pragma once
// Keys for another program's dialog on the X server the environment names, as
// a person types them: key presses and releases sent to the program's shown
// dialog window (found by the _NET_WM_PID Qt sets), which Qt hands to the
// window's focus widget. Letters, digits and Return, with no modifiers.
// Where the dialog lies, for its picture.
#include <xcb/xcb.h>

#include <QRect>
#include <QString>

namespace tray_test {

class CDialogKeys {
 public:
  CDialogKeys();
  ~CDialogKeys();
  CDialogKeys(const CDialogKeys&) = delete;
  CDialogKeys& operator=(const CDialogKeys&) = delete;

  // The program's shown dialog window; XCB_NONE while none.
  xcb_window_t Dialog(qint64 pid) const;
  // The dialog's rectangle on the screen; empty once it is gone.
  QRect Area(xcb_window_t dialog) const;
  // Types `text` (lower-case letters and digits) and Return into the dialog;
  // false with the reason when a key is unknown.
  bool Type(xcb_window_t dialog, const QString& text, QString* error) const;

 private:
  xcb_keycode_t KeyCode(xcb_keysym_t sym) const;

  xcb_connection_t* m_Connection = nullptr;
  xcb_window_t m_Root = 0;
  xcb_atom_t m_PidAtom = 0;
  xcb_atom_t m_TypeAtom = 0;
  xcb_atom_t m_DialogAtom = 0;
};

}  // namespace tray_test

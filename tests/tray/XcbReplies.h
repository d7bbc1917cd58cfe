#pragma once
// What the X tools of the tray tests share: replies freed with their owner,
// atoms by name, windows' 32-bit properties and their place on the screen.
#include <xcb/xcb.h>

#include <QByteArray>
#include <QRect>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tray_test {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Take(T* reply) {
  return Reply<T>(reply, &std::free);
}

xcb_atom_t Atom(xcb_connection_t* connection, const QByteArray& name);

// The window's 32-bit values of the property (of any type).
std::vector<quint32> Values(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property);

// The window's rectangle in the root window's pixels; empty for XCB_NONE or a
// window gone.
QRect RootRect(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window);

}  // namespace tray_test

/*
 * Wraps xcb request and reply pairs synchronously: each helper sends a request, blocks for its
 * reply with errors dropped, and passes it to Take so std::free releases it on every return path.
 */
#include "tests/tray/XcbReplies.h"

namespace tray_test {

xcb_atom_t Atom(xcb_connection_t* connection, const QByteArray& name) {
  auto reply =
      Take(xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr));
  return reply ? reply->atom : 0;
}

std::vector<quint32> Values(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
  auto reply = Take(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 32), nullptr));
  // Reads at most 32 values (the length is counted in 32-bit units); 8- or 16-bit properties give
  // an empty vector.
  if (!reply || reply->format != 32) return {};
  const auto* values = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
  // The value length is in bytes, so 12 bytes give 3 values.
  return std::vector<quint32>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

QRect RootRect(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window) {
  if (window == XCB_NONE) return QRect();
  auto geometry = Take(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
  auto origin = Take(xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
  if (!geometry || !origin) return QRect();
  return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

}  // namespace tray_test

/*
 * Sends one synchronous "set" message over the extension's mach service, giving the source stream
 * object a 'frmi' property state holding the chosen index, and expects a dictionary reply with
 * status 0 before the connection is cancelled and released.
 */
#include "tests/vdevice/FormatChoice.h"

#include <gtest/gtest.h>

#include "platform/cmioext/Wire.h"
#include "platform/xpc/Xpc.h"

namespace vdevice_test {

void ChooseFormat(const char* extensionID, uint32_t sourceStream, int64_t index) {
  xpc_connection_t c = xpc_connection_create_mach_service(extensionID, nullptr, 0);
  ASSERT_TRUE(c);
  // XPC needs an event handler before the connection is resumed; events are ignored here.
  xpc_connection_set_event_handler(c, [](xpc_object_t) {});
  xpc_connection_resume(c);
  xpc_object_t m = xpc_dictionary_create(nullptr, nullptr, 0);
  xpc_dictionary_set_string(m, "op", "set");
  xpc_dictionary_set_int64(m, "obj", sourceStream);
  xpc_object_t values = cmioext::wire::StatesToXpc(
      {{cmioext::PropertyName(FourCC("frmi")), CMIOExtensionPropertyState::WithNumber(index)}});
  xpc_dictionary_set_value(m, "values", values);
  // The dictionary keeps its own reference to the values.
  xpc_release(values);
  xpc_object_t reply = xpc_connection_send_message_with_reply_sync(c, m);
  EXPECT_EQ(xpc_get_type(reply), XPC_TYPE_DICTIONARY);
  EXPECT_EQ(xpc_dictionary_get_int64(reply, "status"), 0);
  xpc_release(reply);
  xpc_release(m);
  xpc_connection_cancel(c);
  xpc_release(c);
}

}  // namespace vdevice_test

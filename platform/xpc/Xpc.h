#pragma once
// The XPC calls the plug-in and the camera assistant make, over unix sockets.
//
// Messages are dictionaries of int64, string, bool, array and dictionary values,
// IOSurface objects and listener endpoints. On the wire each message is one
// SOCK_SEQPACKET datagram holding one value of the layer's binary encoding
// (platform/cf/BinaryCoding.h); descriptors (surfaces, endpoints) travel beside it
// by SCM_RIGHTS. A Mach service is a socket named after the service in the
// platform directory; whoever holds its listening socket (the launcher, as
// launchd) keeps it reachable while the service program restarts.
//
// Every connection has its own serial queue: a thread that reads the socket and
// runs the event handler for one event after another, in order. A resumed
// connection keeps itself alive until it is cancelled or its peer goes.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct _xpc_type_s;
using xpc_type_t = const _xpc_type_s*;
using xpc_object_t = void*;
struct _xpc_connection_s;
using xpc_connection_t = _xpc_connection_s*;
using xpc_handler_t = std::function<void(xpc_object_t)>;

extern const xpc_type_t XPC_TYPE_DICTIONARY;
extern const xpc_type_t XPC_TYPE_ARRAY;
extern const xpc_type_t XPC_TYPE_INT64;
extern const xpc_type_t XPC_TYPE_STRING;
extern const xpc_type_t XPC_TYPE_BOOL;
extern const xpc_type_t XPC_TYPE_CONNECTION;
extern const xpc_type_t XPC_TYPE_ENDPOINT;
extern const xpc_type_t XPC_TYPE_ERROR;
extern const xpc_type_t XPC_TYPE_IOSURFACE;

// Error events. Errors are dictionaries holding XPC_ERROR_KEY_DESCRIPTION.
extern const xpc_object_t XPC_ERROR_CONNECTION_INTERRUPTED;  // the service went away
extern const xpc_object_t XPC_ERROR_CONNECTION_INVALID;      // cancelled, or the peer is gone for good
extern const char* const XPC_ERROR_KEY_DESCRIPTION;

constexpr uint64_t XPC_CONNECTION_MACH_SERVICE_LISTENER = 1;

// How long a synchronous send waits for its reply before it returns an error: a
// hung service never hangs its callers.
constexpr int kXpcReplyTimeoutMs = 3000;

xpc_object_t xpc_retain(xpc_object_t object);
void xpc_release(xpc_object_t object);
// Null for null.
xpc_type_t xpc_get_type(xpc_object_t object);

// ---- Values
xpc_object_t xpc_int64_create(int64_t value);
int64_t xpc_int64_get_value(xpc_object_t object);  // 0 for another type
xpc_object_t xpc_string_create(const char* text);
const char* xpc_string_get_string_ptr(xpc_object_t object);  // null for another type
xpc_object_t xpc_bool_create(bool value);
bool xpc_bool_get_value(xpc_object_t object);  // false for another type

xpc_object_t xpc_array_create(const xpc_object_t* objects, size_t count);
void xpc_array_append_value(xpc_object_t array, xpc_object_t value);
size_t xpc_array_get_count(xpc_object_t array);
xpc_object_t xpc_array_get_value(xpc_object_t array, size_t index);  // borrowed; null outside
int64_t xpc_array_get_int64(xpc_object_t array, size_t index);

xpc_object_t xpc_dictionary_create(const char* const* keys, const xpc_object_t* values, size_t count);
// An empty dictionary that goes back to the sender of `original` as its reply;
// null when `original` did not come from a connection.
xpc_object_t xpc_dictionary_create_reply(xpc_object_t original);
// The connection a received message came on (borrowed), or null.
xpc_connection_t xpc_dictionary_get_remote_connection(xpc_object_t dictionary);
size_t xpc_dictionary_get_count(xpc_object_t dictionary);
void xpc_dictionary_set_value(xpc_object_t dictionary, const char* key, xpc_object_t value);  // null removes
xpc_object_t xpc_dictionary_get_value(xpc_object_t dictionary, const char* key);  // borrowed
void xpc_dictionary_set_int64(xpc_object_t dictionary, const char* key, int64_t value);
int64_t xpc_dictionary_get_int64(xpc_object_t dictionary, const char* key);  // 0 when missing or not int64
void xpc_dictionary_set_string(xpc_object_t dictionary, const char* key, const char* text);
const char* xpc_dictionary_get_string(xpc_object_t dictionary, const char* key);  // null when missing
void xpc_dictionary_set_bool(xpc_object_t dictionary, const char* key, bool value);
bool xpc_dictionary_get_bool(xpc_object_t dictionary, const char* key);
// Puts an anonymous listener's endpoint under the key.
void xpc_dictionary_set_connection(xpc_object_t dictionary, const char* key, xpc_connection_t listener);
// A new connection to the endpoint under the key (+1), or null.
xpc_connection_t xpc_dictionary_create_connection(xpc_object_t dictionary, const char* key);

// ---- Connections. Only the default queues exist here: the target queue is always null.
// A client connection to the named service (null when the service has no socket),
// or with XPC_CONNECTION_MACH_SERVICE_LISTENER the service's listener: the socket
// a launcher handed over for the name, else one bound here.
xpc_connection_t xpc_connection_create_mach_service(const char* name, std::nullptr_t targetq, uint64_t flags);
// With no name: an anonymous listener; peers reach it through its endpoint.
xpc_connection_t xpc_connection_create(const char* name, std::nullptr_t targetq);
void xpc_connection_set_event_handler(xpc_connection_t connection, xpc_handler_t handler);
void xpc_connection_resume(xpc_connection_t connection);
// Never waits; the handler's last event is XPC_ERROR_CONNECTION_INVALID.
void xpc_connection_cancel(xpc_connection_t connection);
// Never blocks: a message the peer has no room for is lost.
void xpc_connection_send_message(xpc_connection_t connection, xpc_object_t message);
// The reply (+1), or an error (+1) when the connection fails or no reply came in
// time. Must not be called on the connection's own queue.
xpc_object_t xpc_connection_send_message_with_reply_sync(xpc_connection_t connection, xpc_object_t message);
// The peer process, from the socket's credentials (-1 when unknown).
pid_t xpc_connection_get_pid(xpc_connection_t connection);
uid_t xpc_connection_get_euid(xpc_connection_t connection);

namespace xpc {

// The folder of the layer's sockets: $ZUNO_PLATFORM_DIR, else $XDG_RUNTIME_DIR/zuno,
// else /tmp/zuno-<uid>; made when missing.
std::string PlatformDir();
// The socket path of a Mach service.
std::string ServicePath(const char* name);

// Launchers hand a service's listening socket to the program they start in these
// variables (descriptor number and service name).
constexpr const char* kListenFdVariable = "ZUNO_XPC_LISTEN_FD";
constexpr const char* kListenNameVariable = "ZUNO_XPC_LISTEN_NAME";

}  // namespace xpc

/*
 * Implements the XPC values as reference-counted objects of one registered CF type, told apart by
 * a pointer to a static type descriptor. The public getters check that type and fall back to 0,
 * false or null. Generic setters retain what the caller passes, while the typed dictionary setters
 * hand a freshly created value to Put, which takes over that reference. Errors are dictionaries of
 * the error type, so the dictionary accessors serve them too, and the two connection errors are
 * immortal constants.
 */
#include <unistd.h>

#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcObjects.h"

namespace {

const _xpc_type_s kDictionary{"dictionary"};
const _xpc_type_s kArray{"array"};
const _xpc_type_s kInt64{"int64"};
const _xpc_type_s kString{"string"};
const _xpc_type_s kBool{"bool"};
const _xpc_type_s kConnection{"connection"};
const _xpc_type_s kEndpoint{"endpoint"};
const _xpc_type_s kError{"error"};
const _xpc_type_s kSurface{"IOSurface"};

CFTypeID ObjectType() {
  // Registered once on first use; every XPC object shares this type ID, so CFRetain and CFRelease
  // work on all of them.
  static const CFTypeID type = cf::RegisterType("OS_xpc_object");
  return type;
}

xpc::CDictionary* MakeConstantError(const char* description) {
  xpc::CDictionary* error = xpc::MakeError(description);
  // Immortal, so the shared error constants survive every retain and release pair that connections
  // hand out.
  error->MakeImmortal();
  return error;
}

xpc::CDictionary* Dict(xpc_object_t object) {
  auto* o = static_cast<xpc::CObject*>(object);
  // Error objects pass as dictionaries, so XPC_ERROR_KEY_DESCRIPTION can be read from an error
  // event.
  return o && (o->type == &kDictionary || o->type == &kError) ? static_cast<xpc::CDictionary*>(o) : nullptr;
}

xpc_object_t Get(xpc_object_t dictionary, const char* key) {
  xpc::CDictionary* d = Dict(dictionary);
  if (!d || !key) return nullptr;
  auto it = d->entries.find(key);
  return it == d->entries.end() ? nullptr : it->second.get();
}

// Takes over the caller's reference to `value`.
void Put(xpc_object_t dictionary, const char* key, xpc_object_t value) {
  xpc::CDictionary* d = Dict(dictionary);
  // With no dictionary or key, the value is released instead, so the new object from a typed
  // setter does not leak.
  if (d && key) d->entries[key] = xpc::CObjectRef(static_cast<xpc::CObject*>(value));
  else if (value) xpc_release(value);
}

}  // namespace

const xpc_type_t XPC_TYPE_DICTIONARY = &kDictionary;
const xpc_type_t XPC_TYPE_ARRAY = &kArray;
const xpc_type_t XPC_TYPE_INT64 = &kInt64;
const xpc_type_t XPC_TYPE_STRING = &kString;
const xpc_type_t XPC_TYPE_BOOL = &kBool;
const xpc_type_t XPC_TYPE_CONNECTION = &kConnection;
const xpc_type_t XPC_TYPE_ENDPOINT = &kEndpoint;
const xpc_type_t XPC_TYPE_ERROR = &kError;
const xpc_type_t XPC_TYPE_IOSURFACE = &kSurface;

const char* const XPC_ERROR_KEY_DESCRIPTION = "XPCErrorDescription";
const xpc_object_t XPC_ERROR_CONNECTION_INTERRUPTED = MakeConstantError("Connection interrupted");
const xpc_object_t XPC_ERROR_CONNECTION_INVALID = MakeConstantError("Connection invalid");

namespace xpc {

CObject::CObject(xpc_type_t t) : cf::CRefObject(ObjectType()), type(t) {}

CDescriptor::CDescriptor(xpc_type_t t, int f, int h) : CObject(t), fd(f), hold(h) {}

CDescriptor::~CDescriptor() {
  // The object owns fd and, when it is not -1, hold; both close when the last reference goes.
  close(fd);
  if (hold >= 0) close(hold);
}

CDictionary* MakeError(const char* description) {
  auto* error = new CDictionary(XPC_TYPE_ERROR);
  // Stored under XPC_ERROR_KEY_DESCRIPTION, so xpc_dictionary_get_string on the error reads it
  // back.
  error->entries[XPC_ERROR_KEY_DESCRIPTION] = CObjectRef(new CString(description));
  return error;
}

}  // namespace xpc

xpc_object_t xpc_retain(xpc_object_t object) { return const_cast<void*>(CFRetain(object)); }

void xpc_release(xpc_object_t object) {
  if (object) CFRelease(object);
}

xpc_type_t xpc_get_type(xpc_object_t object) { return object ? static_cast<xpc::CObject*>(object)->type : nullptr; }

xpc_object_t xpc_int64_create(int64_t value) { return new xpc::CInt64(value); }

int64_t xpc_int64_get_value(xpc_object_t object) {
  auto* o = xpc::As<xpc::CInt64>(object, XPC_TYPE_INT64);
  return o ? o->value : 0;
}

// A null text becomes an empty string, so a string object's pointer is never null.
xpc_object_t xpc_string_create(const char* text) { return new xpc::CString(text ? text : ""); }

const char* xpc_string_get_string_ptr(xpc_object_t object) {
  auto* o = xpc::As<xpc::CString>(object, XPC_TYPE_STRING);
  return o ? o->text.c_str() : nullptr;
}

xpc_object_t xpc_bool_create(bool value) { return new xpc::CBool(value); }

bool xpc_bool_get_value(xpc_object_t object) {
  auto* o = xpc::As<xpc::CBool>(object, XPC_TYPE_BOOL);
  return o && o->value;
}

xpc_object_t xpc_array_create(const xpc_object_t* objects, size_t count) {
  auto* array = new xpc::CArray;
  for (size_t i = 0; i < count; ++i)
    if (objects[i]) array->values.push_back(xpc::CObjectRef::Retained(static_cast<xpc::CObject*>(objects[i])));
  return array;
}

void xpc_array_append_value(xpc_object_t array, xpc_object_t value) {
  auto* a = xpc::As<xpc::CArray>(array, XPC_TYPE_ARRAY);
  if (a && value) a->values.push_back(xpc::CObjectRef::Retained(static_cast<xpc::CObject*>(value)));
}

size_t xpc_array_get_count(xpc_object_t array) {
  auto* a = xpc::As<xpc::CArray>(array, XPC_TYPE_ARRAY);
  return a ? a->values.size() : 0;
}

xpc_object_t xpc_array_get_value(xpc_object_t array, size_t index) {
  auto* a = xpc::As<xpc::CArray>(array, XPC_TYPE_ARRAY);
  // Borrowed: the array keeps the reference. An index past the end gives null, and
  // xpc_array_get_int64 then gives 0.
  return a && index < a->values.size() ? a->values[index].get() : nullptr;
}

int64_t xpc_array_get_int64(xpc_object_t array, size_t index) {
  return xpc_int64_get_value(xpc_array_get_value(array, index));
}

xpc_object_t xpc_dictionary_create(const char* const* keys, const xpc_object_t* values, size_t count) {
  auto* d = new xpc::CDictionary;
  for (size_t i = 0; i < count; ++i)
    if (keys[i] && values[i])
      d->entries[keys[i]] = xpc::CObjectRef::Retained(static_cast<xpc::CObject*>(values[i]));
  return d;
}

xpc_object_t xpc_dictionary_create_reply(xpc_object_t original) {
  auto* o = xpc::As<xpc::CDictionary>(original, XPC_TYPE_DICTIONARY);
  // Only a received message has a remote connection and a nonzero id, so locally made dictionaries
  // get no reply.
  if (!o || !o->remote || o->id == 0) return nullptr;
  auto* reply = new xpc::CDictionary;
  // ReadOne on the sender's side matches replyTo against its waiting SendSync, and the shared
  // remote sends the reply back on that connection.
  reply->replyTo = o->id;
  reply->remote = o->remote;
  return reply;
}

xpc_connection_t xpc_dictionary_get_remote_connection(xpc_object_t dictionary) {
  auto* d = Dict(dictionary);
  return d ? d->remote.get() : nullptr;
}

size_t xpc_dictionary_get_count(xpc_object_t dictionary) {
  auto* d = Dict(dictionary);
  return d ? d->entries.size() : 0;
}

void xpc_dictionary_set_value(xpc_object_t dictionary, const char* key, xpc_object_t value) {
  xpc::CDictionary* d = Dict(dictionary);
  if (!d || !key) return;
  // Unlike the typed setters, this retains the caller's object, which stays the caller's to
  // release.
  if (value)
    d->entries[key] = xpc::CObjectRef::Retained(static_cast<xpc::CObject*>(value));
  else
    d->entries.erase(key);
}

xpc_object_t xpc_dictionary_get_value(xpc_object_t dictionary, const char* key) { return Get(dictionary, key); }

void xpc_dictionary_set_int64(xpc_object_t d, const char* key, int64_t value) { Put(d, key, xpc_int64_create(value)); }

int64_t xpc_dictionary_get_int64(xpc_object_t d, const char* key) { return xpc_int64_get_value(Get(d, key)); }

void xpc_dictionary_set_string(xpc_object_t d, const char* key, const char* text) {
  Put(d, key, xpc_string_create(text));
}

const char* xpc_dictionary_get_string(xpc_object_t d, const char* key) { return xpc_string_get_string_ptr(Get(d, key)); }

void xpc_dictionary_set_bool(xpc_object_t d, const char* key, bool value) { Put(d, key, xpc_bool_create(value)); }

bool xpc_dictionary_get_bool(xpc_object_t d, const char* key) { return xpc_bool_get_value(Get(d, key)); }

void xpc_dictionary_set_connection(xpc_object_t d, const char* key, xpc_connection_t listener) {
  // Only an anonymous listener yields an endpoint; for any other connection the dictionary is left
  // unchanged.
  if (xpc_object_t endpoint = xpc::MakeEndpoint(listener)) Put(d, key, endpoint);
}

xpc_connection_t xpc_dictionary_create_connection(xpc_object_t d, const char* key) {
  // Each call makes a new socket pair, so two calls on one endpoint give two separate connections.
  return xpc::ConnectToEndpoint(Get(d, key));
}

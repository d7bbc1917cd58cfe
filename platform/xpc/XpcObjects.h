#pragma once
// The objects behind xpc_object_t. Every one is a reference-counted CF object, so
// xpc_retain and xpc_release are CFRetain and CFRelease.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/cf/CoreFoundation.h"
#include "platform/xpc/Xpc.h"

struct _xpc_type_s {
  const char* name;
};

namespace xpc {

class CObject : public cf::CRefObject {
 public:
  explicit CObject(xpc_type_t type);
  const xpc_type_t type;
};

using CObjectRef = cf::CRef<CObject*>;

// The object behind a handle when it has the type, else null.
template <typename T>
T* As(xpc_object_t object, xpc_type_t type) {
  auto* o = static_cast<CObject*>(object);
  return o && o->type == type ? static_cast<T*>(o) : nullptr;
}

class CInt64 : public CObject {
 public:
  explicit CInt64(int64_t v) : CObject(XPC_TYPE_INT64), value(v) {}
  const int64_t value;
};

class CString : public CObject {
 public:
  explicit CString(std::string t) : CObject(XPC_TYPE_STRING), text(std::move(t)) {}
  const std::string text;
};

class CBool : public CObject {
 public:
  explicit CBool(bool v) : CObject(XPC_TYPE_BOOL), value(v) {}
  const bool value;
};

class CArray : public CObject {
 public:
  CArray() : CObject(XPC_TYPE_ARRAY) {}
  std::vector<CObjectRef> values;
};

class CDictionary : public CObject {
 public:
  explicit CDictionary(xpc_type_t type = XPC_TYPE_DICTIONARY) : CObject(type) {}
  std::map<std::string, CObjectRef> entries;
  // A received message: the connection it came on and its number.
  cf::CRef<xpc_connection_t> remote;
  uint64_t id = 0;
  // A reply: the number of the message it answers.
  uint64_t replyTo = 0;
};

// A descriptor-carrying object: an IOSurface's memfd, or a listener's endpoint.
class CDescriptor : public CObject {
 public:
  // Takes over both descriptors (hold may be -1).
  CDescriptor(xpc_type_t type, int fd, int hold);
  ~CDescriptor() override;
  const int fd;
  const int hold;  // this process's shared lock on a surface's memory
};

// A new error with the description (+1).
CDictionary* MakeError(const char* description);

}  // namespace xpc

#pragma once
// Messages between the audio host and its client processes: one dictionary of
// the layer's binary encoding per SOCK_SEQPACKET packet.
//
// Requests carry "op" ("has", "size", "get", "set", "listen", "unlisten"), "id",
// "object", "selector", "scope", "element", and as needed "size", "qualifier"
// (a CF value), "data" (bytes) or "value" (a CF value). Replies carry "id",
// "status" and "value", "data" or "size". The host pushes {"op": "changed",
// "object", "selector", "scope", "element"} to connections that listen.
//
// IO: {"op": "start" or "stop", "id", "object" (the device), "client" (the
// client's number for its procedure)}. The answer to "start" carries "output" (1:
// the procedure fills frames) and passes the memfd of the procedure's rings
// (ClientRings.h); the audio moves there, never on the socket.
#include <string>

#include "platform/coreaudio/AudioServerPlugIn.h"

namespace audiohost {

constexpr size_t kMaxMessage = 1 << 20;

// $ZUNO_PLATFORM_DIR/audiohost, the folder defaulting to $XDG_RUNTIME_DIR/zuno.
std::string SocketPath();

// One message per packet, passing descriptor `passed` when it is not -1; false
// when the peer is gone (or, not waiting, when its socket is full).
bool SendMessage(int fd, CFDictionaryRef message, bool wait = true, int passed = -1);
// The next message, or null when the peer is gone (undecodable packets are
// skipped). A descriptor passed with it goes to *passed (else -1); any other is closed.
cf::CRef<CFDictionaryRef> ReceiveMessage(int fd, int* passed = nullptr);

// Dictionary building and reading.
void Put(CFMutableDictionaryRef message, const char* key, SInt64 number);
void Put(CFMutableDictionaryRef message, const char* key, CFTypeRef value);
bool Get(CFDictionaryRef message, const char* key, SInt64* number);
CFTypeRef Get(CFDictionaryRef message, const char* key);
std::string Op(CFDictionaryRef message);
cf::CRef<CFMutableDictionaryRef> NewMessage(const char* op);
void PutAddress(CFMutableDictionaryRef message, AudioObjectID object, const AudioObjectPropertyAddress& address);
bool GetAddress(CFDictionaryRef message, AudioObjectID* object, AudioObjectPropertyAddress* address);

// Selectors whose values (or qualifiers) are CF objects handed over by reference.
bool IsCFValued(AudioObjectPropertySelector selector);
bool HasCFQualifier(AudioObjectPropertySelector selector);

}  // namespace audiohost

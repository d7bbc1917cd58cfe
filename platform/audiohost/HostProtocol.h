#pragma once
// Messages between the audio host and its client processes: one dictionary of
// the layer's binary encoding per SOCK_SEQPACKET packet.
//
// Requests carry "op" ("has", "size", "get", "set", "listen", "unlisten"), "id",
// "object", "selector", "scope", "element", and as needed "size", "qualifier"
// (a CF value), "data" (bytes) or "value" (a CF value). Replies carry "id",
// "status" and "value", "data" or "size". The host pushes {"op": "changed",
// "object", "selector", "scope", "element"} to connections that listen.
#include <string>

#include "platform/audiohost/AudioServerPlugIn.h"

namespace audiohost {

constexpr size_t kMaxMessage = 1 << 20;

// $ZUNO_PLATFORM_DIR/audiohost, the folder defaulting to $XDG_RUNTIME_DIR/zuno.
std::string SocketPath();

// One message per packet; false when the peer is gone.
bool SendMessage(int fd, CFDictionaryRef message);
// The next message, or null when the peer is gone (undecodable packets are skipped).
cf::CRef<CFDictionaryRef> ReceiveMessage(int fd);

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

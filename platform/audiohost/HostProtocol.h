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
// client's number for its procedure)}. While it runs the host sends one {"op":
// "io", "client", "sample", "host", "flags", "frames"} per cycle, with "data"
// (interleaved stereo floats) for an input device; for an output device the
// client answers {"op": "frames", "client", "sample", "data"}, played at that
// sample time when it arrives in time.
#include <string>

#include "platform/audiohost/AudioServerPlugIn.h"

namespace audiohost {

constexpr size_t kMaxMessage = 1 << 20;

// $ZUNO_PLATFORM_DIR/audiohost, the folder defaulting to $XDG_RUNTIME_DIR/zuno.
std::string SocketPath();

// One message per packet; false when the peer is gone (or, not waiting, when its
// socket is full).
bool SendMessage(int fd, CFDictionaryRef message, bool wait = true);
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

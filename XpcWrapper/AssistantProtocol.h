#pragma once
// The messages between the camera plug-in and the camera assistant service.
// Both ends include this header. Every message is an XPC dictionary whose int64
// entry kMessage holds its number; the numbers and key texts are the wire format.
#include <cstdint>

#include "platform/xpc/Xpc.h"

namespace assistant {

constexpr const char* kServiceName = "com.zuno.cmio.vcam.Assistant";

enum class EMessage : int64_t {
  IsAlive = 0,          // service to either plug-in; answered with kAlive
  VideoFrame = 1,       // producer to service, service to the consumers that asked for the camera
  Register = 3,         // either plug-in to service; answered with kServerExist and kPort
  Connect = 4,          // either plug-in to service, with its listener; answered with kStatus
  Unregister = 5,       // either plug-in to service, when it leaves
  ListDevices = 6,      // either plug-in to service; answered with kDevices
  CreateDevice = 8,     // producer to service, after creating a camera
  RemoveDevice = 9,     // producer to service, after destroying a camera
  DeviceCreated = 11,   // service to consumers, for each camera the producer created
  DeviceRemoved = 12,   // service to consumers; an empty device means every camera; answered empty
  StartStream = 14,     // consumer to service, service to producer: a camera user started a stream
  StopStream = 15,      // consumer to service, service to producer: a camera user stopped a stream
  ShowStatistics = 16,  // service to consumers only
  DropsChanged = 17,    // consumer to service, service to producer: a camera's drop count changed
  ResetDrops = 18,      // producer to service, service to consumers: a camera's drop count was reset
};

// Keys of the messages and their replies.
constexpr const char* kMessage = "message";           // int64: the EMessage
constexpr const char* kClient = "client";             // bool, Register: true for a consumer
constexpr const char* kServerExist = "server_exist";  // bool, Register reply: a producer is registered
constexpr const char* kPort = "port";                 // int64: the number the service gave a plug-in
constexpr const char* kConnection = "connection";     // Connect: the plug-in's listener
constexpr const char* kStatus = "status";             // bool, Connect reply
constexpr const char* kAlive = "alive";               // bool, IsAlive reply
constexpr const char* kDevices = "devices";           // array of camera entries, ListDevices reply
constexpr const char* kDevice = "device";             // string: the camera's uuid
constexpr const char* kDeviceName = "device_name";    // string
constexpr const char* kResolution = "resolution";     // int64: a VideoResolutionType
constexpr const char* kResolutions = "resolutions";   // array of int64 VideoResolutionType codes
constexpr const char* kLatency = "latency";           // int64
constexpr const char* kHostTime = "hosttime";         // int64
constexpr const char* kMemorySize = "mem_size";       // int64, DeviceCreated: sent by the service only
constexpr const char* kVideoFrame = "video_frame";    // the frame's IOSurface
constexpr const char* kTimestamp = "timestamp";       // int64: presentation time in host nanoseconds
constexpr const char* kDrops = "drops";               // int64: an unsigned 32-bit drop count

// Keys of a camera entry of kDevices (which also holds kResolutions).
constexpr const char* kEntryUuid = "key_descr";
constexpr const char* kEntryName = "key_name";
constexpr const char* kEntryResolution = "key_resol";
constexpr const char* kEntryLatency = "key_latency";
constexpr const char* kEntryTime = "key_time";

inline void SetMessage(xpc_object_t message, EMessage number) {
  xpc_dictionary_set_int64(message, kMessage, static_cast<int64_t>(number));
}

// False when the dictionary has no int64 kMessage: not a message of this protocol.
inline bool GetMessage(xpc_object_t message, EMessage* number) {
  xpc_object_t value = xpc_dictionary_get_value(message, kMessage);
  if (xpc_get_type(value) != XPC_TYPE_INT64) return false;
  *number = static_cast<EMessage>(xpc_int64_get_value(value));
  return true;
}

}  // namespace assistant

#pragma once
// io_object_t handles of devices and iterators, usable from any thread. Every
// handle is given out once, so its one reference goes with IOObjectRelease.
#include <deque>
#include <memory>
#include <optional>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/iokit/IOKitLib.h"
#include "platform/iokit/UdevUsb.h"

namespace iokit {

struct SObject {
  virtual ~SObject() = default;
};

struct SDeviceObject : SObject {
  explicit SDeviceObject(SUsbDevice d) : device(std::move(d)) {}
  const SUsbDevice device;
};

// Devices waiting to be taken.
class CIteratorObject : public SObject {
 public:
  void Push(SUsbDevice device);
  std::optional<SUsbDevice> Take();

 private:
  base::CMutex m_Mutex;
  std::deque<SUsbDevice> m_Pending GUARDED_BY(m_Mutex);
};

// A new handle for `object`.
io_object_t NewHandle(std::shared_ptr<SObject> object);
// The object until its handle is released; null after.
std::shared_ptr<SObject> Lookup(io_object_t handle);
// False for a handle that does not live.
bool ReleaseHandle(io_object_t handle);

}  // namespace iokit

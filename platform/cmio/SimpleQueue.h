#pragma once
// The simple queue object behind CMSimpleQueueRef. A queue either keeps its
// elements itself or forwards them (a sink stream's queue of the extension
// runtime hands them to the runtime).
#include <deque>
#include <memory>
#include <mutex>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/cmio/CoreMediaIO.h"

struct opaqueCMSimpleQueue : cf::CRefObject {
  class IForward {
   public:
    virtual ~IForward() = default;
    // Takes over the element's reference when it returns 0.
    virtual OSStatus Enqueue(const void* element) = 0;
    virtual int32_t Count() = 0;
    virtual OSStatus Reset() = 0;
  };

  explicit opaqueCMSimpleQueue(int32_t c) : cf::CRefObject(TypeID()), capacity(c) {}
  ~opaqueCMSimpleQueue() override {
    for (const void* e : items) CFRelease(e);
  }
  static CFTypeID TypeID() {
    static const CFTypeID id = cf::RegisterType("CMSimpleQueue");
    return id;
  }
  const int32_t capacity;
  base::CMutex mutex;
  std::deque<const void*> items GUARDED_BY(mutex);
  std::unique_ptr<IForward> forward;  // set before the queue is handed out
  // A camera user's queue of the extension runtime: told when frames arrive.
  CMIODeviceStreamQueueAlteredProc altered = nullptr;
  void* alteredRefCon = nullptr;
};

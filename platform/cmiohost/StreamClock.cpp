// Stream clocks: the plug-in publishes one per stream; clients only hold it.
#include <atomic>

#include "platform/cmiohost/CMIOHardwarePlugIn.h"

namespace {

// Holds only a validity flag; the name and other creation arguments are not kept.
struct SStreamClock : cf::CRefObject {
  SStreamClock() : CRefObject(TypeID()) {}
  static CFTypeID TypeID() {
    static const CFTypeID id = cf::RegisterType("CMIOStreamClock");
    return id;
  }
  std::atomic<bool> valid{true};
};

}  // namespace

OSStatus CMIOStreamClockCreate(CFAllocatorRef, CFStringRef clockName, const void*, CMTime, UInt32, UInt32,
                               CFTypeRef* clock) {
  // A null out-pointer or clock name is refused; otherwise the new clock goes to the caller.
  if (!clock || !clockName) return kCMIOHardwareIllegalOperationError;
  *clock = new SStreamClock();
  return kCMIOHardwareNoError;
}

OSStatus CMIOStreamClockInvalidate(CFTypeRef clock) {
  // Anything not made by CMIOStreamClockCreate is refused by its type ID before the cast below.
  if (CFGetTypeID(clock) != SStreamClock::TypeID()) return kCMIOHardwareIllegalOperationError;
  static_cast<SStreamClock*>(const_cast<cf::CRefObject*>(cf::Obj(clock)))->valid = false;
  return kCMIOHardwareNoError;
}

/*
 * Test fixture helpers over the in-process DAL host. SetUp loads the host's plug-ins and starts a
 * camera assistant, and the case stops there if the assistant is not listening. AddPlugIn picks
 * the producer or consumer role through the main bundle folder before the plug-in object is made.
 * Commands are dictionaries archived with the keyed archiver and written to the plug-in's 'cmdc'
 * property, and CreateCamera is one such command. The Read helpers wrap the host's property reads,
 * Cameras keeps the system's devices whose plug-in is the given one, and RunUntil turns the main
 * run loop so that changes such as a new camera can be awaited.
 */
#include "tests/ZunoVirtualCam/DalFixture.h"

#include <chrono>
#include <cstdlib>

#include "ZunoVirtualCam/PlugInInterface.h"
#include "platform/cf/BinaryCoding.h"
#include "platform/cmiohost/DalHost.h"
#include "platform/cmiohost/MainBundle.h"
#include "platform/cmiohost/RunLoop.h"
#include "tests/common/WaitFor.h"

namespace daltest {

namespace {

// Only the plug-ins the tests add; named before the program's first thread.
const bool kNoPlugInFolder = setenv("ZUNO_DAL_PLUGINS", "/nonexistent", 1) == 0;

}  // namespace

void DalFixture::SetUp() {
  // ZUNO_DAL_PLUGINS is set above to a folder that does not exist, so only the plug-ins a case
  // adds with AddPlugIn are present.
  cmiohost::LoadPlugIns();
  m_Assistant = std::make_unique<CCameraAssistant>();
  ASSERT_TRUE(m_Assistant->Listening());
}

// Clears the bundle folder that AddPlugIn set.
void DalFixture::TearDown() { cmiohost::SetMainBundleFolder({}); }

CMIOObjectID DalFixture::AddPlugIn(bool producer) {
  // The folder has to be set before the plug-in object is made, so the new plug-in sees the
  // application bundle (producer) or a folder that does not exist (consumer).
  cmiohost::SetMainBundleFolder(producer ? ZUNO_APP_BUNDLE : "/nonexistent");
  return cmiohost::AddPlugIn("com.zuno.ZunoVirtualCam", CPlugInInterface::Create());
}

OSStatus DalFixture::Command(CMIOObjectID plugIn, CFDictionaryRef command) {
  cf::CRef<CFDataRef> archive(NSKeyedArchiverArchivedDataWithRootObject(command));
  // The command goes to the plug-in's 'cmdc' property with wildcard scope and element. Its size is
  // the length of the archive's bytes.
  const CMIOObjectPropertyAddress address{FourCC("cmdc"), kCMIOObjectPropertyScopeWildcard,
                                          kCMIOObjectPropertyElementWildcard};
  return cmiohost::SetPropertyData(plugIn, &address, 0, nullptr, static_cast<UInt32>(CFDataGetLength(archive.get())),
                                   CFDataGetBytePtr(archive.get()));
}

OSStatus DalFixture::CreateCamera(CMIOObjectID plugIn, const std::string& name, const std::string& uuid,
                                  const std::vector<int>& resolutions) {
  // Resolution codes go in as 32-bit numbers. The holder at the end takes over the array's create
  // reference.
  CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (int r : resolutions) {
    cf::CRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &r));
    CFArrayAppendValue(list, n.get());
  }
  cf::CRef<CFMutableArrayRef> heldList(list);
  CFMutableDictionaryRef command =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  cf::CRef<CFMutableDictionaryRef> held(command);
  cf::CRef<CFStringRef> nameText(CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8));
  cf::CRef<CFStringRef> uuidText(CFStringCreateWithCString(nullptr, uuid.c_str(), kCFStringEncodingUTF8));
  CFDictionarySetValue(command, CFSTR("cmd"), CFSTR("create_device"));
  CFDictionarySetValue(command, CFSTR("name"), nameText.get());
  CFDictionarySetValue(command, CFSTR("uuid"), uuidText.get());
  CFDictionarySetValue(command, CFSTR("resolutions"), list);
  return Command(plugIn, command);
}

std::vector<CMIOObjectID> DalFixture::ReadIDs(CMIOObjectID object, CMIOObjectPropertySelector selector,
                                              CMIOObjectPropertyScope scope) {
  const CMIOObjectPropertyAddress address{selector, scope, kCMIOObjectPropertyElementMain};
  UInt32 size = 0, used = 0;
  if (cmiohost::GetPropertyDataSize(object, &address, 0, nullptr, &size) != 0) return {};
  // One extra slot gives a valid buffer even when the size is 0. Example: a size of 8 gives 3
  // slots, and a used size of 8 then trims them to 2 IDs. Either failing call gives an empty list.
  std::vector<CMIOObjectID> ids(size / sizeof(CMIOObjectID) + 1);
  if (cmiohost::GetPropertyData(object, &address, 0, nullptr, size, &used, ids.data()) != 0) return {};
  ids.resize(used / sizeof(CMIOObjectID));
  return ids;
}

std::vector<CMIOObjectID> DalFixture::Cameras(CMIOObjectID plugIn) {
  std::vector<CMIOObjectID> cameras;
  // Devices that report another plug-in (or none) are skipped.
  for (CMIOObjectID d : ReadIDs(kCMIOObjectSystemObject, kCMIOHardwarePropertyDevices))
    if (ReadUInt32(d, kCMIODevicePropertyPlugIn) == plugIn) cameras.push_back(d);
  return cameras;
}

bool DalFixture::RunUntil(const std::function<bool()>& done) {
  // Each check is followed by a 10 ms turn of the main run loop, so work queued on that loop can
  // run. The wait gives up after 20 seconds and then returns false.
  return test_common::WaitFor(
      done, [] { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false); }, std::chrono::seconds(20));
}

bool DalFixture::WaitForCameras(CMIOObjectID plugIn, size_t count) {
  return RunUntil([&] { return Cameras(plugIn).size() == count; });
}

UInt32 DalFixture::ReadUInt32(CMIOObjectID object, CMIOObjectPropertySelector selector) {
  const CMIOObjectPropertyAddress address{selector, kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMain};
  UInt32 value = 0, used = 0;
  // The status is ignored: a failed read returns the initial 0.
  cmiohost::GetPropertyData(object, &address, 0, nullptr, sizeof value, &used, &value);
  return value;
}

std::string DalFixture::ReadString(CMIOObjectID object, CMIOObjectPropertySelector selector) {
  const CMIOObjectPropertyAddress address{selector, kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMain};
  CFStringRef text = nullptr;
  UInt32 used = 0;
  // Gives an empty string when the read fails or returns no string. The returned string is
  // released once it has been copied into the buffer.
  if (cmiohost::GetPropertyData(object, &address, 0, nullptr, sizeof text, &used, &text) != 0 || !text) return {};
  char buffer[256] = {};
  CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
  CFRelease(text);
  return buffer;
}

}  // namespace daltest

// The built driver bundle: one exported symbol, loaded through its factory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/coreaudio/AudioServerPlugIn.h"
#include "tests/exports/ElfSymbols.h"

namespace {

// The bundle directory comes from the ZUNO_AUDIO_BUNDLE macro, and both the library path and the
// expected icon path below are built from it.
const std::string kBundle = ZUNO_AUDIO_BUNDLE;
const std::string kLibrary = kBundle + "/libZunoAudio.so";

TEST(Export, OnlyTheFactory) {
  // The vector comparison is exact, so any other defined dynamic symbol, or a missing factory,
  // fails this test.
  EXPECT_EQ(DefinedDynamicSymbols(kLibrary), std::vector<std::string>{"ZunoAudio_Create"});
}

TEST(Export, LoadsThroughTheFactoryAndFindsItsIcon) {
  // RTLD_NOW resolves every symbol while loading, so a missing dependency fails here. RTLD_LOCAL
  // keeps the library's symbols out of the global namespace, so the factory can only be found
  // through this handle.
  void* library = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto factory = reinterpret_cast<AudioServerPlugInFactory>(dlsym(library, "ZunoAudio_Create"));
  ASSERT_NE(factory, nullptr);
  cf::CRef<CFUUIDRef> other(CFUUIDCreate(nullptr));
  // A freshly made random UUID must be answered with null before the real plug-in type is asked
  // for.
  EXPECT_EQ(factory(nullptr, other.get()), nullptr);
  auto driver = static_cast<AudioServerPlugInDriverRef>(factory(nullptr, kAudioServerPlugInTypeUUID));
  ASSERT_NE(driver, nullptr);
  // The driver reference points to a pointer to the function table, hence the double dereference.
  AudioServerPlugInDriverInterface& table = **driver;
  ASSERT_EQ(table.Initialize(driver, nullptr), 0);

  cf::CRef<CFMutableDictionaryRef> create(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  CFDictionarySetValue(create.get(), CFSTR("cmd"), CFSTR("create_device"));
  CFDictionarySetValue(create.get(), CFSTR("name"), CFSTR("Cam"));
  CFDictionarySetValue(create.get(), CFSTR("uuid"), CFSTR("U1"));
  CFDictionaryRef ref = create.get();
  // The command goes to the custom 'cmdc' property of object 1. The value written is the
  // dictionary reference itself, so its size is the size of a pointer.
  const AudioObjectPropertyAddress cmdc{FourCC("cmdc"), kAudioObjectPropertyScopeWildcard, 0xFFFFFFFFu};
  ASSERT_EQ(table.SetPropertyData(driver, 1, 0, &cmdc, 0, nullptr, sizeof ref, &ref), 0);

  const AudioObjectPropertyAddress icon{kAudioDevicePropertyIcon, kAudioObjectPropertyScopeGlobal, 0};
  CFURLRef url = nullptr;
  UInt32 used = 0;
  // Object 2 is the first device the create command makes.
  ASSERT_EQ(table.GetPropertyData(driver, 2, 0, &icon, 0, nullptr, sizeof url, &used, &url), 0);
  UInt8 path[1024];
  ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, path, sizeof path));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(path)), kBundle + "/Resources/MyIcon.icns");
  // The test owns the returned URL and releases it.
  CFRelease(url);
  // Zero means the one reference from the factory was the last.
  EXPECT_EQ(table.Release(driver), 0u);
  // Left loaded, as the audio server leaves its drivers.
}

}  // namespace

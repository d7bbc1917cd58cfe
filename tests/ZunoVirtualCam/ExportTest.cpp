// The built plug-in bundle: one exported symbol, and a factory that makes a
// plug-in only for the DAL plug-in type.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/cmiohost/CMIOHardwarePlugIn.h"
#include "platform/cmiohost/PlugInBundles.h"
#include "tests/exports/ElfSymbols.h"

namespace {

const std::string kBundle = ZUNO_DAL_BUNDLE;
// The shared library inside the built bundle.
const std::string kLibrary = kBundle + "/libZunoVirtualCam.so";

TEST(Export, OnlyTheFactory) {
  // The defined dynamic symbols must be exactly this one name.
  EXPECT_EQ(DefinedDynamicSymbols(kLibrary), std::vector<std::string>{"ZunoVirtualCamPluginMain"});
}

TEST(Export, TheInfoFileNamesTheFactoryForTheDalType) {
  std::ifstream in(kBundle + "/Info.plist");
  const std::string plist((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The DAL plug-in type's ID maps to the factory. A type the Info.plist does not list maps to an
  // empty name.
  EXPECT_EQ(cmiohost::FactoryForType(plist, kCMIOHardwarePlugInTypeIDText), "ZunoVirtualCamPluginMain");
  EXPECT_EQ(cmiohost::FactoryForType(plist, "00000000-0000-0000-0000-000000000000"), "");
}

TEST(Export, AnotherTypeMakesNoPlugIn) {
  void* library = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // A freshly created UUID cannot be the DAL type's ID, so the factory must return no plug-in.
  auto factory = reinterpret_cast<CMIOHardwarePlugInFactory>(dlsym(library, "ZunoVirtualCamPluginMain"));
  ASSERT_NE(factory, nullptr);
  cf::CRef<CFUUIDRef> other(CFUUIDCreate(nullptr));
  EXPECT_EQ(factory(nullptr, other.get()), nullptr);
}

}  // namespace

#pragma once
// DAL plug-in bundles: "<name>.plugin" folders holding the library and an
// Info.plist whose CFPlugInTypes names, for the DAL plug-in type, the factory
// UUID that CFPlugInFactories maps to the library's factory function.
#include <string>
#include <vector>

#include "platform/cmiohost/CMIOHardwarePlugIn.h"

namespace cmiohost {

struct SPlugInBundle {
  std::string identifier;
  CMIOHardwarePlugInFactory factory;
};

// The factory name the Info.plist text gives the type; empty when none.
CMIOHOST_EXPORT std::string FactoryForType(const std::string& plist, const std::string& typeUUID);
// The loaded bundles of the plug-in folder ($ZUNO_DAL_PLUGINS, else the
// build's); a bundle that cannot be loaded is skipped with a line on stderr.
std::vector<SPlugInBundle> FindPlugInBundles();

}  // namespace cmiohost

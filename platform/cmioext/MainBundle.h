#pragma once
// The main bundle of a program: the folder holding its executable, whose
// "Info.plist" carries the bundle's identifier and versions.
#include <string>

#include "platform/cf/CoreFoundation.h"

namespace cmioext {

// The string values of the bundle's Info.plist (+1); empty when it has none.
CFDictionaryRef CopyMainBundleInfoDictionary();
// The same for the bundle at a folder.
CFDictionaryRef CopyBundleInfoDictionary(const std::string& folder);
// A string of the dictionary, or empty.
std::string InfoString(CFDictionaryRef info, const char* key);

}  // namespace cmioext

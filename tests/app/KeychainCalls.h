#pragma once
// Records the dictionaries the code hands to the keychain calls (linked with
// --wrap for each SecItem call), so a test can see that the caller released
// every one of them.
#include <vector>

#include "platform/cf/CoreFoundation.h"

namespace test_keychain {

// The dictionaries passed since the last call, each with the test's own
// reference, which the caller of this releases.
std::vector<CFDictionaryRef> TakeDictionaries();

}  // namespace test_keychain

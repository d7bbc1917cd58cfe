#pragma once
// One generic password item of the Secret Service: found by its service and
// account attributes in one schema, kept in the default collection. Every call
// is synchronous, never unlocks and never prompts; each answers a keychain status
// (platform/security/Security.h) and writes the Secret Service's reason for a
// failure other than "not found" to standard error.
#include <string>

#include "platform/cf/MacTypes.h"

namespace secstore {

struct SItemKey {
  std::string service;
  std::string account;
};

OSStatus Find(const SItemKey& key, std::string* secret);
OSStatus Add(const SItemKey& key, const std::string& secret);
OSStatus Change(const SItemKey& key, const std::string& secret);
OSStatus Remove(const SItemKey& key);

}  // namespace secstore

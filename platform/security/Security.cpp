/*
 * Maps the keychain dictionary calls onto the Secret Service store. Each call reads a generic
 * password's service and account, plus its data where needed, from CF dictionaries, rejects
 * anything it cannot read with errSecParam, and passes through the status of the matching secstore
 * call.
 */
#include "platform/security/Security.h"

#include "platform/security/SecretStore.h"

const CFStringRef kSecClass = CFSTR("class");
const CFStringRef kSecClassGenericPassword = CFSTR("genp");
const CFStringRef kSecAttrService = CFSTR("svce");
const CFStringRef kSecAttrAccount = CFSTR("acct");
const CFStringRef kSecValueData = CFSTR("v_Data");
const CFStringRef kSecReturnData = CFSTR("r_Data");
const CFStringRef kSecMatchLimit = CFSTR("m_Limit");
const CFStringRef kSecMatchLimitOne = CFSTR("m_LimitOne");

namespace {

// False for null as well as for other types, so an absent key fails the check.
bool IsA(CFTypeRef value, CFTypeID type) { return value && CFGetTypeID(value) == type; }

bool Text(CFDictionaryRef query, CFStringRef key, std::string* text) {
  const auto value = static_cast<CFStringRef>(CFDictionaryGetValue(query, key));
  if (!IsA(value, CFStringGetTypeID())) return false;
  // Requires a UTF-8 pointer taken straight from the string; a string that gives none is
  // unreadable, and the call answers errSecParam.
  const char* utf8 = CFStringGetCStringPtr(value, kCFStringEncodingUTF8);
  if (!utf8) return false;
  *text = utf8;
  return true;
}

// The generic password item the dictionary names; false for anything else.
bool ItemKey(CFDictionaryRef query, secstore::SItemKey* key) {
  // The order matters: a non-dictionary is never queried, and the class must equal the generic
  // password value.
  return IsA(query, CFDictionaryGetTypeID()) &&
         CFEqual(CFDictionaryGetValue(query, kSecClass), kSecClassGenericPassword) &&
         Text(query, kSecAttrService, &key->service) && Text(query, kSecAttrAccount, &key->account);
}

// The dictionary's data, empty when it has none; false when it is no data.
bool Data(CFDictionaryRef attributes, std::string* data) {
  const auto value = static_cast<CFDataRef>(CFDictionaryGetValue(attributes, kSecValueData));
  // An absent value counts as empty data, so Add stores an empty secret.
  if (!value) return true;
  if (!IsA(value, CFDataGetTypeID())) return false;
  data->assign(reinterpret_cast<const char*>(CFDataGetBytePtr(value)), static_cast<size_t>(CFDataGetLength(value)));
  return true;
}

}  // namespace

OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result) {
  secstore::SItemKey key;
  if (!ItemKey(query, &key)) return errSecParam;
  const bool returnData = CFEqual(CFDictionaryGetValue(query, kSecReturnData), kCFBooleanTrue);
  // Without kSecReturnData the call only reports whether the item exists.
  if (returnData && !result) return errSecParam;
  std::string secret;
  const OSStatus status = secstore::Find(key, &secret);
  if (status == errSecSuccess && returnData)
    *result = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(secret.data()), static_cast<CFIndex>(secret.size()));
  return status;
}

OSStatus SecItemAdd(CFDictionaryRef attributes, CFTypeRef* result) {
  secstore::SItemKey key;
  std::string secret;
  if (result || !ItemKey(attributes, &key) || !Data(attributes, &secret)) return errSecParam;
  return secstore::Add(key, secret);
}

OSStatus SecItemUpdate(CFDictionaryRef query, CFDictionaryRef attributesToUpdate) {
  secstore::SItemKey key;
  std::string secret;
  // Unlike Add, an update needs kSecValueData to be present, since the data is the only thing that
  // can change.
  if (!ItemKey(query, &key) || !IsA(attributesToUpdate, CFDictionaryGetTypeID()) ||
      !CFDictionaryGetValue(attributesToUpdate, kSecValueData) || !Data(attributesToUpdate, &secret))
    return errSecParam;
  return secstore::Change(key, secret);
}

OSStatus SecItemDelete(CFDictionaryRef query) {
  secstore::SItemKey key;
  if (!ItemKey(query, &key)) return errSecParam;
  return secstore::Remove(key);
}

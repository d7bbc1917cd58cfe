#pragma once
// The keychain item calls the application makes for its camera passwords: generic
// password items found by service and account, their data read, added, changed
// and deleted. Items live in the desktop's Secret Service (libsecret), in its
// default collection; nothing is ever written anywhere else. Calls never ask the
// user anything: a locked keychain answers errSecInteractionNotAllowed.
#include "platform/cf/CoreFoundation.h"

// Statuses.
constexpr OSStatus errSecSuccess = 0;
constexpr OSStatus errSecParam = -50;                      // a query this layer cannot read
constexpr OSStatus errSecNotAvailable = -25291;            // no Secret Service to ask
constexpr OSStatus errSecDuplicateItem = -25299;           // add: the item exists
constexpr OSStatus errSecItemNotFound = -25300;            // no item matches
constexpr OSStatus errSecInteractionNotAllowed = -25308;   // the keychain is locked

// Query keys and values.
extern const CFStringRef kSecClass;
extern const CFStringRef kSecClassGenericPassword;
extern const CFStringRef kSecAttrService;
extern const CFStringRef kSecAttrAccount;
extern const CFStringRef kSecValueData;
extern const CFStringRef kSecReturnData;
extern const CFStringRef kSecMatchLimit;
extern const CFStringRef kSecMatchLimitOne;

// C functions, as on the platform (tests wrap them by their plain names).
extern "C" {

// With kSecReturnData true, *result receives the item's data (a CFDataRef the
// caller owns); result may be null otherwise.
OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result);
// The attributes name class, service, account and optionally the data (empty when
// absent). result must be null: no attributes are returned.
OSStatus SecItemAdd(CFDictionaryRef attributes, CFTypeRef* result);
// Changes the data of the item the query finds; only kSecValueData can change.
OSStatus SecItemUpdate(CFDictionaryRef query, CFDictionaryRef attributesToUpdate);
OSStatus SecItemDelete(CFDictionaryRef query);

}  // extern "C"

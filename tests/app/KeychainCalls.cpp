/*
 * When the program is linked with --wrap, each SecItem call enters a __wrap_ function. That
 * function retains and records the dictionaries it was given, then forwards them to the real call.
 * TakeDictionaries hands over everything recorded so far and empties the list. A mutex guards the
 * list, since keychain calls may come from several threads.
 */
#include "tests/app/KeychainCalls.h"

#include <mutex>

#include "platform/security/Security.h"

namespace {

std::mutex g_Mutex;
std::vector<CFDictionaryRef> g_Seen;

// Null arguments are skipped. Each recording takes its own reference, so a dictionary passed twice
// is listed and retained twice.
void Keep(CFDictionaryRef dictionary) {
  if (!dictionary) return;
  CFRetain(dictionary);
  std::lock_guard<std::mutex> lock(g_Mutex);
  g_Seen.push_back(dictionary);
}

}  // namespace

extern "C" {

OSStatus __real_SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result);
OSStatus __real_SecItemAdd(CFDictionaryRef attributes, CFTypeRef* result);
OSStatus __real_SecItemUpdate(CFDictionaryRef query, CFDictionaryRef attributesToUpdate);
OSStatus __real_SecItemDelete(CFDictionaryRef query);

OSStatus __wrap_SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result) {
  Keep(query);
  return __real_SecItemCopyMatching(query, result);
}
OSStatus __wrap_SecItemAdd(CFDictionaryRef attributes, CFTypeRef* result) {
  Keep(attributes);
  return __real_SecItemAdd(attributes, result);
}
OSStatus __wrap_SecItemUpdate(CFDictionaryRef query, CFDictionaryRef attributesToUpdate) {
  Keep(query);
  Keep(attributesToUpdate);
  return __real_SecItemUpdate(query, attributesToUpdate);
}
OSStatus __wrap_SecItemDelete(CFDictionaryRef query) {
  Keep(query);
  return __real_SecItemDelete(query);
}

}  // extern "C"

namespace test_keychain {

std::vector<CFDictionaryRef> TakeDictionaries() {
  std::lock_guard<std::mutex> lock(g_Mutex);
  std::vector<CFDictionaryRef> seen;
  // The swap happens under the lock, so a recording made during the hand-over is never lost. It
  // simply waits for the next call.
  seen.swap(g_Seen);
  return seen;
}

}  // namespace test_keychain

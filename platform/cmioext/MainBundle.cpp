/*
 * Builds a CF dictionary from the Info.plist beside the running executable by scanning its text,
 * keeping only keys whose value is a string, and reads string values back out. The executable's
 * folder comes from /proc/self/exe, falling back to the current directory.
 */
#include "platform/cmioext/MainBundle.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace cmioext {
namespace {

// The text between `open` and `close` starting at `at`; npos when absent.
size_t Between(const std::string& text, size_t at, const char* open, const char* close, std::string& out) {
  const size_t start = text.find(open, at);
  if (start == std::string::npos) return std::string::npos;
  // The search for `close` starts after `open`, and the index returned is where `close` begins, so
  // callers resume from there.
  const size_t from = start + std::char_traits<char>::length(open);
  const size_t end = text.find(close, from);
  if (end == std::string::npos) return std::string::npos;
  out = text.substr(from, end - from);
  return end;
}

}  // namespace

CFDictionaryRef CopyBundleInfoDictionary(const std::string& folder) {
  CFMutableDictionaryRef info =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  std::ifstream in(folder + "/Info.plist");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string plist = ss.str();
  // <key>K</key> followed by <string>V</string>; other value types are left out.
  size_t at = 0;
  std::string key, value;
  while ((at = Between(plist, at, "<key>", "</key>", key)) != std::string::npos) {
    // at points at "</key>", which is 6 characters long, so at + 6 is just past it; whitespace is
    // then skipped.
    const size_t next = plist.find_first_not_of(" \t\r\n", at + 6);
    // A key with any other value, such as "<true/>", is skipped, and the next search resumes from
    // its "</key>".
    if (next == std::string::npos || plist.compare(next, 8, "<string>") != 0) continue;
    at = Between(plist, next, "<string>", "</string>", value);
    if (at == std::string::npos) break;
    cf::CRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8));
    cf::CRef<CFStringRef> v(CFStringCreateWithCString(nullptr, value.c_str(), kCFStringEncodingUTF8));
    if (k && v) CFDictionarySetValue(info, k.get(), v.get());
  }
  return info;
}

CFDictionaryRef CopyMainBundleInfoDictionary() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink does not terminate the path, so its length is taken from n; on failure exe is empty,
  // rfind finds no slash and "." is used.
  std::string exe = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  const size_t slash = exe.rfind('/');
  return CopyBundleInfoDictionary(slash == std::string::npos ? "." : exe.substr(0, slash));
}

std::string InfoString(CFDictionaryRef info, const char* key) {
  cf::CRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
  auto v = static_cast<CFStringRef>(info ? CFDictionaryGetValue(info, k.get()) : nullptr);
  // Values of other types give an empty string.
  if (CFGetTypeID(v) != CFStringGetTypeID()) return {};
  char buf[1024];
  // A value that does not fit the 1024-byte buffer fails conversion and gives an empty string.
  return CFStringGetCString(v, buf, sizeof buf, kCFStringEncodingUTF8) ? buf : "";
}

}  // namespace cmioext

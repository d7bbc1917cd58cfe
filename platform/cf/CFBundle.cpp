// File URLs and bundles: a bundle is a folder with "Info.plist" naming its
// identifier and a "Resources" folder.
#include <link.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/cf/CFInternal.h"

// Path and identifier are fixed when the bundle is created. values caches Info.plist strings by
// key, including null for missing keys, under the bundle's mutex.
struct __CFBundle : cf::CRefObject {
  __CFBundle(std::string p, std::string id) : CRefObject(cf::kTypeBundle), path(std::move(p)), identifier(std::move(id)) {}
  std::string Describe() const override { return path + " (not loaded)"; }
  const std::string path;
  const std::string identifier;
  std::mutex mutex;
  std::map<std::string, cf::CRef<CFStringRef>> values;  // read once, kept for the bundle's life
};

namespace {

// Bundles by identifier, each held by one reference, so pointers handed out without a retain stay
// valid.
struct SBundles {
  std::mutex mutex;
  std::map<std::string, cf::CRef<CFBundleRef>> byIdentifier;
};

SBundles& Bundles() {
  static SBundles* bundles = new SBundles();  // outlives every plug-in's static destructors
  return *bundles;
}

// The string after <key>name</key> in the bundle's property list.
std::string ReadInfoString(const std::string& bundlePath, const std::string& name) {
  std::ifstream in(bundlePath + "/Info.plist");
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string plist = ss.str();
  const std::string key = "<key>" + name + "</key>";
  size_t at = plist.find(key);
  if (at == std::string::npos) return {};
  at = plist.find("<string>", at + key.size());
  if (at == std::string::npos) return {};
  // 8 is the length of "<string>". An empty result stands for a missing file, key or closing tag.
  at += 8;
  const size_t end = plist.find("</string>", at);
  return end == std::string::npos ? std::string() : plist.substr(at, end - at);
}

std::string ReadIdentifier(const std::string& bundlePath) { return ReadInfoString(bundlePath, "CFBundleIdentifier"); }

std::string Text(CFStringRef s) {
  // Empty when no UTF-8 pointer comes back.
  const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
  return p ? p : "";
}

}  // namespace

CFTypeID CFURLGetTypeID() { return cf::kTypeURL; }

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex length, Boolean) {
  if (!buffer || length < 0) return nullptr;
  return new __CFURL(std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length)));
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxLength) {
  const __CFURL* u = CFCast<__CFURL>(url, cf::kTypeURL);
  // The buffer needs room for the path plus a terminating zero: a 10-byte path needs maxLength of
  // at least 11.
  if (!u || !buffer || maxLength <= 0 || u->path.size() >= static_cast<size_t>(maxLength)) return false;
  std::copy(u->path.begin(), u->path.end(), buffer);
  buffer[u->path.size()] = 0;
  return true;
}

CFTypeID CFBundleGetTypeID() { return cf::kTypeBundle; }

// A bundle is made only when Info.plist yields a non-empty identifier. Each call replaces the
// registered bundle for that identifier with a new one, whose cache starts empty. The CFRetain
// gives the caller its own reference on top of the registry's.
CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
  const __CFURL* u = CFCast<__CFURL>(bundleURL, cf::kTypeURL);
  if (!u) return nullptr;
  std::string id = ReadIdentifier(u->path);
  if (id.empty()) return nullptr;
  SBundles& b = Bundles();
  std::lock_guard<std::mutex> lock(b.mutex);
  cf::CRef<CFBundleRef>& known = b.byIdentifier[id];
  known = cf::CRef<CFBundleRef>(new __CFBundle(u->path, id));
  CFRetain(known.get());
  return known.get();
}

namespace {

// The folders of the libraries loaded into the process.
int AddLibraryFolder(dl_phdr_info* info, size_t, void* folders) {
  // The main program may report an empty name. Requiring slash > 0 skips names with no folder and
  // files directly under the root.
  const std::string path = info->dlpi_name ? info->dlpi_name : "";
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0)
    static_cast<std::vector<std::string>*>(folders)->push_back(path.substr(0, slash));
  return 0;
}

}  // namespace

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID) {
  const std::string id = Text(bundleID);
  SBundles& b = Bundles();
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    auto it = b.byIdentifier.find(id);
    // Returned without a retain; the registry keeps it alive.
    if (it != b.byIdentifier.end()) return it->second.get();
  }
  // A loaded library sitting in its bundle makes that bundle known too (a plug-in
  // finds itself this way, whoever loaded it).
  std::vector<std::string> folders;
  dl_iterate_phdr(&AddLibraryFolder, &folders);
  for (const std::string& folder : folders) {
    // An empty id is skipped because ReadIdentifier returns empty for every folder without an
    // identifier, which would otherwise all match.
    if (id.empty() || ReadIdentifier(folder) != id) continue;
    std::lock_guard<std::mutex> lock(b.mutex);
    cf::CRef<CFBundleRef>& known = b.byIdentifier[id];
    // The lock is taken again here. If another thread registered the identifier in between, its
    // bundle is kept.
    if (!known) known = cf::CRef<CFBundleRef>(new __CFBundle(folder, id));
    return known.get();
  }
  return nullptr;
}

// The bundle owns the cached string and the caller gets no reference. A missing key is cached as
// null, so Info.plist is read at most once per key for each bundle.
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
  if (!bundle || bundle->TypeID() != cf::kTypeBundle) return nullptr;
  const std::string name = Text(key);
  std::lock_guard<std::mutex> lock(bundle->mutex);
  auto it = bundle->values.find(name);
  if (it == bundle->values.end()) {
    const std::string value = ReadInfoString(bundle->path, name);
    it = bundle->values
             .emplace(name, cf::CRef<CFStringRef>(value.empty() ? nullptr
                                                                 : CFStringCreateWithCString(nullptr, value.c_str(),
                                                                                             kCFStringEncodingUTF8)))
             .first;
  }
  return it->second.get();
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
  return static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleIdentifier")));
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName) {
  const __CFBundle* b = CFCast<__CFBundle>(bundle, cf::kTypeBundle);
  const std::string name = Text(resourceName);
  // Example: name "icon", type "png" and sub-folder "img" give <bundle>/Resources/img/icon.png. A
  // name containing '/' is refused.
  if (!b || name.empty() || name.find('/') != std::string::npos) return nullptr;
  std::string path = b->path + "/Resources/";
  if (subDirName) path += Text(subDirName) + "/";
  path += name;
  if (resourceType) path += "." + Text(resourceType);
  struct stat st;
  // Only an existing regular file gives a URL; folders and missing paths give null.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return new __CFURL(path);
}

#pragma once
// The Foundation and AppKit calls the application makes about its own bundle:
// URLs, bundles over folders, directory listings and opening a URL. Bundles keep
// their Info.plist in "Contents/Info.plist" (applications) or beside the program
// (system extensions).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cf/CoreFoundation.h"

class NSURL;
using NSURLPtr = std::shared_ptr<const NSURL>;

class NSURL {
 public:
  // Null for text that is no valid URL.
  static NSURLPtr URLWithString(const std::string& text);
  // The text resolved against the base (a folder URL ends with "/").
  static NSURLPtr URLWithString_relativeToURL(const std::string& text, const NSURLPtr& base);
  static NSURLPtr fileURLWithPath(const std::string& path, bool isDirectory);

  std::string absoluteString() const { return m_Text; }
  // The file system path; empty for a URL of another scheme.
  std::string path() const;
  bool isFileURL() const;

  explicit NSURL(std::string text) : m_Text(std::move(text)) {}

 private:
  std::string m_Text;
};

class NSBundle;
using NSBundlePtr = std::shared_ptr<const NSBundle>;

class NSBundle {
 public:
  // The bundle holding the running program: "<x>.app" when the program lies in
  // "<x>.app/Contents/MacOS", else the program's folder.
  static NSBundlePtr mainBundle();
  // Null unless the URL names an existing folder.
  static NSBundlePtr bundleWithURL(const NSURLPtr& url);

  const NSURLPtr& bundleURL() const { return m_URL; }
  // Null when the Info.plist names none; the bundle keeps the string.
  CFStringRef bundleIdentifier() const;
  // The Info.plist's top-level dictionary, empty when it is missing or malformed;
  // the bundle keeps it.
  CFDictionaryRef infoDictionary() const { return m_Info.get(); }

  NSBundle(NSURLPtr url, cf::CRef<CFDictionaryRef> info) : m_URL(std::move(url)), m_Info(std::move(info)) {}

 private:
  NSURLPtr m_URL;
  cf::CRef<CFDictionaryRef> m_Info;
};

enum NSDirectoryEnumerationOptions : unsigned long { NSDirectoryEnumerationSkipsHiddenFiles = 1UL << 2 };

class NSFileManager {
 public:
  static NSFileManager& defaultManager();
  // The folder's entries sorted by name; empty when it cannot be read. Property
  // keys are not prefetched here, so none are taken; errors are not reported.
  std::vector<NSURLPtr> contentsOfDirectoryAtURL_includingPropertiesForKeys_options_error(
      const NSURLPtr& url, std::nullptr_t keys, NSDirectoryEnumerationOptions options, std::nullptr_t error) const;
};

class NSWorkspace {
 public:
  static NSWorkspace& sharedWorkspace();
  // Hands the URL to the desktop's opener ("xdg-open"); false when it cannot start.
  bool openURL(const NSURLPtr& url);
  // Hands the file's path, as it is, to the same opener (the "open" command).
  bool openFile(const std::string& path);

  // Who opens URLs and files; tests put a recorder here. Returns the one it replaces.
  using Opener = std::function<bool(const std::string& url)>;
  static Opener SetOpener(Opener opener);
};

namespace bundle {

// The Info.plist dictionary of a bundle folder (+1): "Contents/Info.plist", else
// "Info.plist"; an empty dictionary when neither reads as a property list.
CFDictionaryRef CopyInfoDictionary(const std::string& folder);

// Makes `folder` the main bundle of this process (tests run outside any bundle).
void SetMainBundleFolder(const std::string& folder);

}  // namespace bundle

/*
 * Finds the DAL plug-in bundles in one folder and loads them: each bundle's Info.plist is read as
 * plain text, the DAL type UUID is mapped through CFPlugInTypes to factory UUIDs and through
 * CFPlugInFactories to a function name, and that symbol is looked up in the dlopened executable.
 * Element and ValueOf are substring scans over the text, not an XML parse.
 */
#include "platform/cmiohost/PlugInBundles.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace cmiohost {
namespace {

// The text of the first <tag>…</tag> at or after `at`, and where it ends.
bool Element(const std::string& text, size_t& at, const char* tag, std::string& out) {
  const std::string open = std::string("<") + tag + ">", close = std::string("</") + tag + ">";
  const size_t start = text.find(open, at);
  if (start == std::string::npos) return false;
  // Nesting is not tracked: the element ends at the first matching close tag after the open one.
  const size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return false;
  out = text.substr(start + open.size(), end - start - open.size());
  // Moving `at` past the close tag lets repeated calls walk sibling elements in order.
  at = end + close.size();
  return true;
}

// The value text after <key>name</key> inside the dictionary text: the next element's content.
bool ValueOf(const std::string& dict, const std::string& name, const char* tag, std::string& out) {
  const std::string key = "<key>" + name + "</key>";
  size_t at = dict.find(key);
  if (at == std::string::npos) return false;
  at += key.size();
  // Only whitespace may sit between the key and its value. For
  // "<key>CFBundleExecutable</key>\n<string>cam</string>" the result is "cam"; any other element
  // there means not found.
  const size_t next = dict.find_first_not_of(" \t\r\n", at);
  const std::string open = std::string("<") + tag + ">";
  if (next == std::string::npos || dict.compare(next, open.size(), open) != 0) return false;
  at = next;
  return Element(dict, at, tag, out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes copies so it can upper-case both, making the comparison ignore the case of hex digits.
bool SameUUID(std::string a, std::string b) {
  auto upper = [](std::string& s) { std::transform(s.begin(), s.end(), s.begin(), ::toupper); };
  upper(a);
  upper(b);
  return a == b;
}

}  // namespace

std::string FactoryForType(const std::string& plist, const std::string& typeUUID) {
  std::string types, factories;
  if (!ValueOf(plist, "CFPlugInTypes", "dict", types) || !ValueOf(plist, "CFPlugInFactories", "dict", factories))
    return {};
  // <key>type</key><array><string>factory UUID</string>…</array>
  size_t at = 0;
  std::string key;
  while (Element(types, at, "key", key)) {
    std::string list;
    // The array is consumed even when the key does not match, so `at` lands on the next key and
    // keys and arrays stay paired.
    if (!Element(types, at, "array", list) || !SameUUID(key, typeUUID)) continue;
    size_t in = 0;
    std::string factory;
    while (Element(list, in, "string", factory)) {
      size_t f = 0;
      std::string name, function;
      // CFPlugInFactories is rescanned from its start for each factory UUID, so the first UUID in
      // the array that has a mapping wins.
      while (Element(factories, f, "key", name)) {
        // A key without a string value ends the scan for this factory UUID; the next UUID is
        // tried.
        if (!Element(factories, f, "string", function)) break;
        if (SameUUID(name, factory)) return function;
      }
    }
  }
  return {};
}

std::vector<SPlugInBundle> FindPlugInBundles() {
  const char* env = std::getenv("ZUNO_DAL_PLUGINS");
  const std::string folder = env ? env : ZUNO_DAL_PLUGIN_DIR;
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      // The length must exceed 7, so a name that is just ".plugin" is not taken.
      if (name.size() > 7 && name.compare(name.size() - 7, 7, ".plugin") == 0) names.push_back(name);
    }
    closedir(dir);
  }
  // readdir gives no order, so sorting by name gives every run the same load order.
  std::sort(names.begin(), names.end());
  std::vector<SPlugInBundle> bundles;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    const std::string plist = ReadFile(path + "/Info.plist");
    std::string identifier, executable;
    // The identifier may stay empty; only the executable and factory names are required.
    ValueOf(plist, "CFBundleIdentifier", "string", identifier);
    ValueOf(plist, "CFBundleExecutable", "string", executable);
    const std::string factory = FactoryForType(plist, kCMIOHardwarePlugInTypeIDText);
    if (executable.empty() || factory.empty()) {
      std::fprintf(stderr, "DAL plug-in %s: no factory for the DAL type\n", path.c_str());
      continue;
    }
    // RTLD_LOCAL keeps each plug-in's symbols to itself; the handle stays open so the factory
    // pointer stays callable.
    void* library = dlopen((path + "/" + executable).c_str(), RTLD_NOW | RTLD_LOCAL);  // never closed
    void* symbol = library ? dlsym(library, factory.c_str()) : nullptr;
    if (!symbol) {
      const char* error = dlerror();
      std::fprintf(stderr, "DAL plug-in %s: %s\n", path.c_str(), error ? error : "no factory");
      continue;
    }
    bundles.push_back({identifier, reinterpret_cast<CMIOHardwarePlugInFactory>(symbol)});
  }
  return bundles;
}

}  // namespace cmiohost

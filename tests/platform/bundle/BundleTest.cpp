// Bundles over folders: Info.plist read as a property list, URLs relative to a
// bundle, listings, and the desktop's URL opener.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "platform/bundle/Foundation.h"
#include "platform/bundle/PropertyList.h"

namespace {

std::string Text(CFTypeRef s) {
  if (!s || CFGetTypeID(s) != CFStringGetTypeID()) return "<none>";
  return CFStringGetCStringPtr(static_cast<CFStringRef>(s), kCFStringEncodingUTF8);
}

// The temporary key is released by CRef. The result is borrowed from the dictionary, not owned.
CFTypeRef Value(CFDictionaryRef dict, const char* key) {
  cf::CRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
  return CFDictionaryGetValue(dict, k.get());
}

// Creates the parent folders first. A failing ASSERT only returns from this helper, so the calling
// test goes on.
void Write(const QString& path, const QByteArray& text) {
  QDir().mkpath(path.left(path.lastIndexOf('/')));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// Covers every supported kind: an entity inside a string, a negative integer, a real, both
// booleans, a mixed array and a nested dictionary.
TEST(PropertyListTest, ReadsEveryValueKind) {
  cf::CRef<CFTypeRef> root(bundle::CopyPropertyListFromXML(
      "<?xml version=\"1.0\"?><!DOCTYPE plist><plist version=\"1.0\"><dict>"
      "<key>s</key><string>a &amp; b</string><key>i</key><integer>-42</integer><key>r</key><real>2.5</real>"
      "<key>t</key><true/><key>f</key><false/>"
      "<key>a</key><array><string>x</string><integer>1</integer></array>"
      "<key>d</key><dict><key>k</key><string>v</string></dict></dict></plist>"));
  ASSERT_TRUE(root);
  ASSERT_EQ(CFGetTypeID(root.get()), CFDictionaryGetTypeID());
  auto dict = static_cast<CFDictionaryRef>(root.get());
  EXPECT_EQ(Text(Value(dict, "s")), "a & b");
  SInt64 i = 0;
  EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(Value(dict, "i")), kCFNumberSInt64Type, &i));
  EXPECT_EQ(i, -42);
  double r = 0;
  EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(Value(dict, "r")), kCFNumberFloat64Type, &r));
  EXPECT_EQ(r, 2.5);
  // Booleans come back as the shared kCFBooleanTrue and kCFBooleanFalse objects, so pointer
  // equality is enough.
  EXPECT_EQ(Value(dict, "t"), static_cast<CFTypeRef>(kCFBooleanTrue));
  EXPECT_EQ(Value(dict, "f"), static_cast<CFTypeRef>(kCFBooleanFalse));
  auto array = static_cast<CFArrayRef>(Value(dict, "a"));
  ASSERT_EQ(CFArrayGetCount(array), 2);
  EXPECT_EQ(Text(CFArrayGetValueAtIndex(array, 0)), "x");
  EXPECT_EQ(Text(Value(static_cast<CFDictionaryRef>(Value(dict, "d")), "k")), "v");
}

TEST(PropertyListTest, MalformedTextGivesNothing) {
  const std::string deep = std::string(200 * 7, ' ');
  QByteArray nested = "<plist>";
  for (int n = 0; n < 200; ++n) nested += "<array>";
  for (int n = 0; n < 200; ++n) nested += "</array>";
  nested += "</plist>";
  // Each must give null: empty text, unclosed roots, a dictionary outside plist, a key without a
  // value, a value without a key, a bad integer, two root values, a date, and 200 nested arrays.
  for (const QByteArray& xml : std::vector<QByteArray>{
           "", "<plist>", "<dict></dict>", "<plist><dict><key>a</key></dict></plist>",
           "<plist><dict><string>no key</string></dict></plist>", "<plist><integer>12x</integer></plist>",
           "<plist><dict><key>a</key><string>b</string>", "<plist><string>a</string><string>b</string></plist>",
           "<plist><date>2020</date></plist>", nested}) {
    CFTypeRef root = bundle::CopyPropertyListFromXML(xml);
    // On failure, the first 60 bytes name the case.
    EXPECT_EQ(root, nullptr) << xml.left(60).constData();
    // Releases an unexpected result so that a failing case does not leak.
    if (root) CFRelease(root);
  }
}

TEST(BundleTest, InfoDictionaryInContentsOrBesideTheProgram) {
  QTemporaryDir dir;
  const QString plist = "<plist><dict><key>CFBundleIdentifier</key><string>%1</string></dict></plist>";
  // A keeps Info.plist under Contents, B keeps it at the bundle's top, and C holds a truncated
  // one.
  Write(dir.path() + "/A.app/Contents/Info.plist", plist.arg("com.a").toUtf8());
  Write(dir.path() + "/B.systemextension/Info.plist", plist.arg("com.b").toUtf8());
  Write(dir.path() + "/C/Info.plist", "<plist><dict><key>CFBundleIdentifier</key>");
  EXPECT_EQ(Text(NSBundle::bundleWithURL(NSURL::fileURLWithPath((dir.path() + "/A.app").toStdString(), true))
                     ->bundleIdentifier()),
            "com.a");
  EXPECT_EQ(Text(NSBundle::bundleWithURL(NSURL::fileURLWithPath((dir.path() + "/B.systemextension").toStdString(), true))
                     ->bundleIdentifier()),
            "com.b");
  // A bundle with an unreadable Info.plist still exists, with no identifier and an empty
  // dictionary; only a missing folder or a non-file URL gives no bundle.
  NSBundlePtr broken = NSBundle::bundleWithURL(NSURL::fileURLWithPath((dir.path() + "/C").toStdString(), true));
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->bundleIdentifier(), nullptr);
  EXPECT_EQ(CFDictionaryGetCount(broken->infoDictionary()), 0);
  EXPECT_FALSE(NSBundle::bundleWithURL(NSURL::fileURLWithPath((dir.path() + "/missing").toStdString(), true)));
  EXPECT_FALSE(NSBundle::bundleWithURL(NSURL::URLWithString("https://example.invalid/")));
}

TEST(BundleTest, MainBundleAndItsExtensionFolder) {
  QTemporaryDir dir;
  const QString app = dir.path() + "/My App.app";
  // b is written before a and beside a hidden folder; the listing must skip the dot entry and give
  // a first.
  Write(app + "/Contents/Library/SystemExtensions/b.systemextension/Info.plist", "<plist><dict/></plist>");
  Write(app + "/Contents/Library/SystemExtensions/a.systemextension/Info.plist", "<plist><dict/></plist>");
  Write(app + "/Contents/Library/SystemExtensions/.hidden/Info.plist", "<plist><dict/></plist>");
  bundle::SetMainBundleFolder(app.toStdString());
  const NSBundlePtr main = NSBundle::mainBundle();
  // The override is cleared right after mainBundle is read, so later tests do not see it.
  bundle::SetMainBundleFolder({});
  ASSERT_TRUE(main);
  // Resolves relative to the bundle URL; the space in "My App" must come back unescaped from
  // path().
  const NSURLPtr folder = NSURL::URLWithString_relativeToURL("Contents/Library/SystemExtensions", main->bundleURL());
  EXPECT_EQ(folder->path(), (app + "/Contents/Library/SystemExtensions").toStdString());
  const std::vector<NSURLPtr> entries =
      NSFileManager::defaultManager().contentsOfDirectoryAtURL_includingPropertiesForKeys_options_error(
          folder, nullptr, NSDirectoryEnumerationSkipsHiddenFiles, nullptr);
  ASSERT_EQ(entries.size(), 2u);
  // Folder entries come back with a trailing slash.
  EXPECT_EQ(entries[0]->path(), (app + "/Contents/Library/SystemExtensions/a.systemextension/").toStdString());
  // A missing folder lists as empty rather than failing.
  EXPECT_TRUE(NSFileManager::defaultManager()
                  .contentsOfDirectoryAtURL_includingPropertiesForKeys_options_error(
                      NSURL::fileURLWithPath((dir.path() + "/none").toStdString(), true), nullptr,
                      NSDirectoryEnumerationSkipsHiddenFiles, nullptr)
                  .empty());
}

TEST(WorkspaceTest, OpenURLGoesToTheOpener) {
  std::vector<std::string> opened;
  // Replaces the opener so that no real program runs; it is reset before the check.
  NSWorkspace::SetOpener([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  EXPECT_TRUE(NSWorkspace::sharedWorkspace().openURL(
      NSURL::URLWithString("x-apple.systempreferences:com.apple.preference.security")));
  // A string without a scheme is refused before it reaches the opener, which is why opened holds
  // one entry.
  EXPECT_FALSE(NSWorkspace::sharedWorkspace().openURL(NSURL::URLWithString("no scheme")));
  NSWorkspace::SetOpener(nullptr);
  EXPECT_EQ(opened, std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security"});
}

// The opener started for real: the program in ZUNO_PLATFORM_BIN gets the path
// as its one argument, never a URL; a missing program reports failure.
TEST(WorkspaceTest, OpenFileStartsXdgOpenFromThePlatformFolder) {
  QTemporaryDir bin;
  const QString record = bin.filePath("args");
  QFile recorder(bin.filePath("xdg-open"));
  ASSERT_TRUE(recorder.open(QIODevice::WriteOnly));
  // The fake xdg-open writes each argument followed by "|" to a temporary file and renames it, so
  // the record appears only when complete.
  recorder.write(QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(record).toUtf8());
  recorder.close();
  // Owner read and execute are enough for the script to run.
  recorder.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  // The previous value is restored at the end.
  const QByteArray saved = qgetenv("ZUNO_PLATFORM_BIN");
  qputenv("ZUNO_PLATFORM_BIN", bin.path().toUtf8());
  const std::string path = "/tmp/Downloads/Zuno Wireless Webcam 1.0.20.pkg";
  EXPECT_TRUE(NSWorkspace::sharedWorkspace().openFile(path));
  // An empty path is refused.
  EXPECT_FALSE(NSWorkspace::sharedWorkspace().openFile(""));
  QFile args(record);
  // Polls up to 1000 × 10 ms, that is 10 s, because the opener runs on its own.
  for (int i = 0; i < 1000 && !args.exists(); ++i) QThread::msleep(10);
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  // The path with spaces arrives as one single argument.
  EXPECT_EQ(args.readAll().toStdString(), path + "|");
  recorder.remove();
  // With the script removed, the opener is missing and openFile reports failure.
  EXPECT_FALSE(NSWorkspace::sharedWorkspace().openFile(path));
  qputenv("ZUNO_PLATFORM_BIN", saved);
}

}  // namespace

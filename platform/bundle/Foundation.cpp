/*
 * Gives the application's URL, bundle, directory and opening calls on top of Qt. An NSURL holds
 * fully encoded text, and each query re-parses it with QUrl in strict mode. mainBundle takes its
 * folder from the test override or from the running program's path, and keeps one bundle until
 * that folder changes; bundleWithURL reads the Info.plist through CopyInfoDictionary. Opening goes
 * to a replaceable opener, or else to a detached xdg-open.
 */
#include "platform/bundle/Foundation.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <mutex>

#include "platform/bundle/PropertyList.h"
#include "platform/bundle/SystemProgram.h"

namespace {

// g_Mutex guards g_MainFolder and g_Opener; callers copy them out under the lock and work with the
// copy unlocked.
std::mutex g_Mutex;
std::string g_MainFolder;  // set by tests; else from the program's path
NSWorkspace::Opener g_Opener;

QUrl ToQUrl(const NSURL& url) { return QUrl(QString::fromStdString(url.absoluteString()), QUrl::StrictMode); }

std::string ProgramFolder() {
  char path[4096];
  // readlink does not add a NUL, so the length n is passed on explicitly; a failure gives the
  // current folder ".".
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const QFileInfo exe(QString::fromUtf8(path, static_cast<int>(n)));
  QDir dir = exe.absoluteDir();
  // <x>.app/Contents/MacOS/<program>
  if (dir.dirName() == QLatin1String("MacOS") && dir.cdUp() && dir.dirName() == QLatin1String("Contents") &&
      dir.cdUp() && dir.dirName().endsWith(QLatin1String(".app")))
    return dir.absolutePath().toStdString();
  return exe.absolutePath().toStdString();
}

// The desktop's opener, detached: the opened program outlives the application.
bool RunXdgOpen(const std::string& target) {
  return QProcess::startDetached(platform::SystemProgram(QStringLiteral("xdg-open")),
                                 {QString::fromStdString(target)});
}

bool Open(const std::string& target) {
  NSWorkspace::Opener opener;
  {
    std::lock_guard<std::mutex> lock(g_Mutex);
    opener = g_Opener;
  }
  // The opener runs on a copy outside the lock, so an opener that calls SetOpener does not
  // deadlock.
  return opener ? opener(target) : RunXdgOpen(target);
}

}  // namespace

NSURLPtr NSURL::URLWithString(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  // A text QUrl accepts as relative, such as "a/b", has no scheme and gives null.
  if (!url.isValid() || url.scheme().isEmpty()) return nullptr;
  return std::make_shared<NSURL>(url.toString(QUrl::FullyEncoded).toStdString());
}

NSURLPtr NSURL::URLWithString_relativeToURL(const std::string& text, const NSURLPtr& base) {
  // Without a base this behaves like URLWithString, so scheme-less text gives null.
  if (!base) return URLWithString(text);
  const QUrl relative(QString::fromStdString(text), QUrl::StrictMode);
  if (!relative.isValid()) return nullptr;
  // QUrl::resolved drops the base's last segment: "c" against ".../a/b/" gives ".../a/b/c", but
  // against ".../a/b" it gives ".../a/c".
  return std::make_shared<NSURL>(ToQUrl(*base).resolved(relative).toString(QUrl::FullyEncoded).toStdString());
}

NSURLPtr NSURL::fileURLWithPath(const std::string& path, bool isDirectory) {
  // A relative path is made absolute against the current folder; the trailing slash for a
  // directory makes later relative resolution land inside it.
  QString p = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
  if (isDirectory && !p.endsWith('/')) p += '/';
  return std::make_shared<NSURL>(QUrl::fromLocalFile(p).toString(QUrl::FullyEncoded).toStdString());
}

// The path is decoded from the stored encoded text.
std::string NSURL::path() const { return isFileURL() ? ToQUrl(*this).toLocalFile().toStdString() : std::string(); }

bool NSURL::isFileURL() const { return ToQUrl(*this).isLocalFile(); }

NSBundlePtr NSBundle::mainBundle() {
  static std::mutex mutex;
  static NSBundlePtr main;
  static std::string mainFolder;
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(g_Mutex);
    folder = g_MainFolder;
  }
  if (folder.empty()) folder = ProgramFolder();
  std::lock_guard<std::mutex> lock(mutex);
  // The cache is rebuilt whenever the folder differs from the last one, so SetMainBundleFolder
  // takes effect on the next call. When the folder does not exist, main is null and is retried on
  // every call.
  if (!main || folder != mainFolder) {
    main = bundleWithURL(NSURL::fileURLWithPath(folder, true));
    mainFolder = folder;
  }
  return main;
}

NSBundlePtr NSBundle::bundleWithURL(const NSURLPtr& url) {
  if (!url || !url->isFileURL()) return nullptr;
  const QFileInfo info(QString::fromStdString(url->path()));
  // A missing path or a plain file gives null.
  if (!info.isDir()) return nullptr;
  const std::string folder = info.absoluteFilePath().toStdString();
  return std::make_shared<NSBundle>(NSURL::fileURLWithPath(folder, true),
                                    cf::CRef<CFDictionaryRef>(bundle::CopyInfoDictionary(folder)));
}

CFStringRef NSBundle::bundleIdentifier() const {
  CFTypeRef id = CFDictionaryGetValue(m_Info.get(), CFSTR("CFBundleIdentifier"));
  // A CFBundleIdentifier that is not a string counts as absent.
  return id && CFGetTypeID(id) == CFStringGetTypeID() ? static_cast<CFStringRef>(id) : nullptr;
}

NSFileManager& NSFileManager::defaultManager() {
  static NSFileManager manager;
  return manager;
}

std::vector<NSURLPtr> NSFileManager::contentsOfDirectoryAtURL_includingPropertiesForKeys_options_error(
    const NSURLPtr& url, std::nullptr_t, NSDirectoryEnumerationOptions options, std::nullptr_t) const {
  std::vector<NSURLPtr> entries;
  if (!url || !url->isFileURL()) return entries;
  // QDir::System also lists special files such as sockets; hidden entries are added unless the
  // caller asked to skip them.
  QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
  if (!(options & NSDirectoryEnumerationSkipsHiddenFiles)) filters |= QDir::Hidden;
  const QDir dir(QString::fromStdString(url->path()));
  for (const QFileInfo& entry : dir.entryInfoList(filters, QDir::Name))
    entries.push_back(NSURL::fileURLWithPath(entry.absoluteFilePath().toStdString(), entry.isDir()));
  return entries;
}

NSWorkspace& NSWorkspace::sharedWorkspace() {
  static NSWorkspace workspace;
  return workspace;
}

bool NSWorkspace::openURL(const NSURLPtr& url) { return url && Open(url->absoluteString()); }

// An empty path fails without starting anything.
bool NSWorkspace::openFile(const std::string& path) { return !path.empty() && Open(path); }

NSWorkspace::Opener NSWorkspace::SetOpener(Opener opener) {
  std::lock_guard<std::mutex> lock(g_Mutex);
  // The swap hands back the previous opener so a test can restore it; an empty Opener falls back
  // to xdg-open.
  std::swap(g_Opener, opener);
  return opener;
}

namespace bundle {

CFDictionaryRef CopyInfoDictionary(const std::string& folder) {
  const QString base = QString::fromStdString(folder);
  for (const QString& name : {QStringLiteral("/Contents/Info.plist"), QStringLiteral("/Info.plist")}) {
    QFile file(base + name);
    if (!file.open(QIODevice::ReadOnly)) continue;
    CFTypeRef root = CopyPropertyListFromXML(file.readAll());
    if (root && CFGetTypeID(root) == CFDictionaryGetTypeID()) return static_cast<CFDictionaryRef>(root);
    if (root) CFRelease(root);
    // The first file that opens decides: when Contents/Info.plist opens but is not a dictionary,
    // Info.plist is not tried.
    break;
  }
  return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                            &kCFTypeDictionaryValueCallBacks);
}

void SetMainBundleFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_Mutex);
  // An empty folder goes back to the program's own folder on the next mainBundle call.
  g_MainFolder = folder;
}

}  // namespace bundle

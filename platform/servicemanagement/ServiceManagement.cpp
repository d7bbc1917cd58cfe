/*
 * Manages launch at login by writing, deleting and reading one XDG autostart file named after the
 * main bundle's identifier. Registration builds the entry from the bundle folder's name and a
 * start command drawn from the bundle path and this process's environment. It writes the file
 * through QSaveFile, so an existing entry is replaced whole. Status parses the file back with the
 * desktop entry reader, and each failure carries the errno of the call that failed.
 */
#include "platform/servicemanagement/ServiceManagement.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>

#include "platform/bundle/Foundation.h"
#include "platform/servicemanagement/DesktopEntry.h"

namespace {

// The errno a failed file call left, never 0.
long LastError() { return errno != 0 ? errno : EIO; }

bool Fail(long code, NSErrorPtr* error) {
  if (error) *error = std::make_shared<NSError>(code);
  return false;
}

QString BundleFolder() {
  const NSBundlePtr bundle = NSBundle::mainBundle();
  return bundle ? QDir::cleanPath(QString::fromStdString(bundle->bundleURL()->path())) : QString();
}

QString EntryPath() {
  const NSBundlePtr bundle = NSBundle::mainBundle();
  const CFStringRef id = bundle ? bundle->bundleIdentifier() : nullptr;
  if (!id) return QString();
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") +
         QString::fromUtf8(CFStringGetCStringPtr(id, kCFStringEncodingUTF8)) + QStringLiteral(".desktop");
}

// The login starter of the bundle with what this run uses: its platform folder
// (when chosen; the default resolves alike at login) and its camera side.
QStringList StartCommand() {
  QStringList command{BundleFolder() + QStringLiteral("/Contents/MacOS/zuno-login")};
  // A relative folder is resolved against this run's working directory, so the entry does not
  // depend on where a login start runs.
  if (const char* dir = std::getenv("ZUNO_PLATFORM_DIR"); dir && *dir)
    command << QStringLiteral("--platform-dir") << QDir(QString::fromLocal8Bit(dir)).absolutePath();
  if (const char* side = std::getenv("ZUNO_CAMERA_SIDE"); side && *side)
    command << QStringLiteral("--camera-side") << QString::fromLocal8Bit(side);
  return command;
}

}  // namespace

SMAppService& SMAppService::mainAppService() {
  static SMAppService service;
  return service;
}

bool SMAppService::registerAndReturnError(NSErrorPtr* error) {
  const QString path = EntryPath();
  if (path.isEmpty()) return Fail(ENOENT, error);
  QDir().mkpath(QFileInfo(path).absolutePath());  // a folder it cannot make fails the open below
  // For a bundle folder /apps/Foo.app the Name is Foo.
  const QString name = QFileInfo(BundleFolder()).completeBaseName();
  const QByteArray text = desktop_entry::Write({
      {QStringLiteral("Type"), QStringLiteral("Application")},
      {QStringLiteral("Name"), name},
      {QStringLiteral("Exec"), desktop_entry::ExecLine(StartCommand())},
      {QStringLiteral("X-GNOME-Autostart-enabled"), QStringLiteral("true")},
  });
  QSaveFile file(path);
  // errno is cleared before each call so that a failure reports that call's own code; LastError
  // turns a leftover 0 into EIO.
  errno = 0;
  if (!file.open(QIODevice::WriteOnly)) return Fail(LastError(), error);
  errno = 0;
  if (file.write(text) != text.size()) return Fail(LastError(), error);
  errno = 0;
  if (!file.commit()) return Fail(LastError(), error);
  return true;
}

bool SMAppService::unregisterAndReturnError(NSErrorPtr* error) {
  const QString path = EntryPath();
  if (path.isEmpty()) return Fail(ENOENT, error);
  // With no entry there, unlink fails with ENOENT and that code is passed on.
  if (::unlink(QFile::encodeName(path).constData()) != 0) return Fail(LastError(), error);
  return true;
}

SMAppServiceStatus SMAppService::status() const {
  QFile file(EntryPath());
  // A missing or unreadable entry reads as not registered, and only NotRegistered or Enabled come
  // out here.
  if (!file.open(QIODevice::ReadOnly)) return SMAppServiceStatusNotRegistered;
  return desktop_entry::StartsAtLogin(file.readAll()) ? SMAppServiceStatusEnabled : SMAppServiceStatusNotRegistered;
}

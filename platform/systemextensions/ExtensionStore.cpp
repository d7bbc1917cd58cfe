/*
 * Keeps the installed-extension store: one JSON file in the platform folder's sysext directory,
 * plus the bundle copies it points at. Callers hold a CStoreLock, an exclusive flock on
 * store.lock, around LoadStore, their changes and SaveStore, so processes sharing the folder do
 * not lose each other's writes. Bundles are copied into a fresh folder per install under
 * installed/<identifier>, and removal deletes only such folders. A separate launcher.lock tells
 * whether the launcher is running.
 */
#include "platform/systemextensions/ExtensionStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cerrno>

#include "platform/xpc/Xpc.h"

namespace sysext {
namespace {

QString StorePath() { return QString::fromStdString(StoreDir()) + "/extensions.json"; }

QJsonArray ToArray(const std::vector<std::string>& list) {
  QJsonArray a;
  for (const std::string& s : list) a.append(QString::fromStdString(s));
  return a;
}

// Appends to out rather than replacing it, and any non-string element fails the whole array.
bool FromArray(const QJsonValue& v, std::vector<std::string>& out) {
  if (!v.isArray()) return false;
  for (const QJsonValue& s : v.toArray()) {
    if (!s.isString()) return false;
    out.push_back(s.toString().toStdString());
  }
  return true;
}

// Every key must be present with the right JSON type before any field is written, so an entry that
// fails leaves e untouched.
bool FromObject(const QJsonValue& v, SInstalledExtension& e) {
  if (!v.isObject()) return false;
  const QJsonObject o = v.toObject();
  for (const char* key : {"identifier", "shortVersion", "version", "bundle", "program"})
    if (!o.value(key).isString()) return false;
  for (const char* key : {"enabled", "uninstalling"})
    if (!o.value(key).isBool()) return false;
  e.identifier = o.value("identifier").toString().toStdString();
  e.shortVersion = o.value("shortVersion").toString().toStdString();
  e.version = o.value("version").toString().toStdString();
  e.bundle = o.value("bundle").toString().toStdString();
  e.program = o.value("program").toString().toStdString();
  e.enabled = o.value("enabled").toBool();
  e.uninstalling = o.value("uninstalling").toBool();
  return true;
}

// Copies recursively, hidden entries included. An entry already at the target makes QFile::copy
// fail, and with it the whole copy.
bool CopyFolder(const QString& from, const QString& to) {
  if (!QDir().mkpath(to)) return false;
  const QDir source(from);
  for (const QFileInfo& entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
    const QString target = to + "/" + entry.fileName();
    if (entry.isDir() ? !CopyFolder(entry.absoluteFilePath(), target)
                      : !QFile::copy(entry.absoluteFilePath(), target))  // keeps the permissions
      return false;
  }
  return true;
}

}  // namespace

std::string StoreDir() {
  const std::string dir = xpc::PlatformDir() + "/sysext";
  // The folder is made on every call, so callers can open files in it without checking; a failing
  // mkpath is not reported here.
  QDir().mkpath(QString::fromStdString(dir));
  return dir;
}

// If the file cannot be opened, m_Fd stays negative and nothing is locked or closed. flock is
// retried only when a signal interrupts the wait.
CStoreLock::CStoreLock() : m_Fd(open((StoreDir() + "/store.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (m_Fd >= 0)
    while (flock(m_Fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

CStoreLock::~CStoreLock() {
  if (m_Fd >= 0) close(m_Fd);
}

bool LoadStore(SStoreState& state, std::string& error) {
  // state is reset first, so a missing file gives an empty store with restrictFolders false.
  state = SStoreState();
  QFile file(StorePath());
  if (!file.exists()) return true;
  if (!file.open(QIODevice::ReadOnly)) {
    error = "cannot read " + StorePath().toStdString();
    return false;
  }
  QJsonParseError parse;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
  const QJsonObject root = doc.object();
  bool ok = parse.error == QJsonParseError::NoError && doc.isObject() &&
            FromArray(root.value("approved"), state.approved) && root.value("extensions").isArray();
  // The key's presence, not its contents, turns restriction on, so an empty allowedFolders array
  // allows no folder at all.
  if (ok && root.contains("allowedFolders")) {
    state.restrictFolders = true;
    ok = FromArray(root.value("allowedFolders"), state.allowedFolders);
  }
  for (const QJsonValue& v : root.value("extensions").toArray()) {
    if (!ok) break;
    SInstalledExtension e;
    ok = FromObject(v, e);
    state.extensions.push_back(e);
  }
  // Any failure discards everything read so far, so callers never see a half-loaded store.
  if (!ok) {
    state = SStoreState();
    error = "malformed store " + StorePath().toStdString();
  }
  return ok;
}

bool SaveStore(const SStoreState& state, std::string& error) {
  QJsonObject root;
  // Writing the key only when restricting keeps the presence rule that LoadStore reads.
  if (state.restrictFolders) root.insert("allowedFolders", ToArray(state.allowedFolders));
  root.insert("approved", ToArray(state.approved));
  QJsonArray list;
  for (const SInstalledExtension& e : state.extensions)
    list.append(QJsonObject{{"identifier", QString::fromStdString(e.identifier)},
                            {"shortVersion", QString::fromStdString(e.shortVersion)},
                            {"version", QString::fromStdString(e.version)},
                            {"bundle", QString::fromStdString(e.bundle)},
                            {"program", QString::fromStdString(e.program)},
                            {"enabled", e.enabled},
                            {"uninstalling", e.uninstalling}});
  root.insert("extensions", list);
  // Readers see the old file or the new one, never a part.
  QSaveFile file(StorePath());
  if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(root).toJson()) < 0 || !file.commit()) {
    error = "cannot write " + StorePath().toStdString();
    return false;
  }
  return true;
}

bool IsApproved(const SStoreState& state, const std::string& identifier) {
  for (const std::string& id : state.approved)
    if (id == identifier) return true;
  return false;
}

bool IsAllowedLocation(const SStoreState& state, const std::string& folder) {
  if (!state.restrictFolders) return true;
  const QString path = QDir::cleanPath(QFileInfo(QString::fromStdString(folder)).absoluteFilePath());
  for (const std::string& allowed : state.allowedFolders) {
    const QString root = QDir::cleanPath(QFileInfo(QString::fromStdString(allowed)).absoluteFilePath());
    // The '/' suffix makes /opt/apps allow /opt/apps/x but not /opt/apps2. A root of / is used as
    // it is, since adding '/' would give //.
    if (path == root || path.startsWith(root == "/" ? root : root + "/")) return true;
  }
  return false;
}

std::string InstallBundleCopy(const std::string& identifier, const std::string& from, std::string& error) {
  const QString parent = QString::fromStdString(StoreDir() + "/installed/" + identifier);
  QDir().mkpath(parent);
  // A folder of its own per installation: a replaced copy may still be running.
  QByteArray pattern = (parent + "/XXXXXX").toUtf8();
  // mkdtemp replaces the XXXXXX in place, so pattern then names the new folder, such as
  // installed/<identifier>/k3Q9zA. The copy goes inside it under the source folder's own name.
  if (!mkdtemp(pattern.data())) {
    error = "cannot make a folder in " + parent.toStdString();
    return {};
  }
  const QString to = QString::fromUtf8(pattern) + "/" + QFileInfo(QString::fromStdString(from)).fileName();
  if (!CopyFolder(QString::fromStdString(from), to)) {
    // The whole per-install folder is removed, not just the partial copy.
    QDir(QString::fromUtf8(pattern)).removeRecursively();
    error = "cannot copy " + from;
    return {};
  }
  return to.toStdString();
}

void RemoveBundleCopy(const std::string& folder) {
  // The copy sits alone in the folder made for it; nothing outside the store goes.
  const QString parent = QDir::cleanPath(QFileInfo(QString::fromStdString(folder)).absolutePath());
  const QString installed = QDir::cleanPath(QString::fromStdString(StoreDir() + "/installed")) + "/";
  // For <store>/installed/<id>/k3Q9zA/Ext.bundle, the parent folder k3Q9zA is removed. A parent
  // outside installed/, or with '..' after that prefix, is left alone.
  if (parent.startsWith(installed) && !parent.mid(installed.size()).contains("..")) QDir(parent).removeRecursively();
}

std::string LauncherLockPath() { return StoreDir() + "/launcher.lock"; }

bool IsLauncherRunning() {
  const int fd = open(LauncherLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A non-blocking exclusive lock that fails with EWOULDBLOCK means another open holds it. When
  // this call gets the lock, closing drops it at once.
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

}  // namespace sysext

/*
 * Writes a new zip archive from files of one folder, one entry per name, in the order given.
 * ZipFiles drives the loop and returns the first error text, or an empty string when every step
 * succeeds. AddEntry opens each entry, CopyInto streams the file into it in 4096-byte blocks, and
 * the entry's close is checked as a write step of its own.
 */
#include "services/report/ArchiveFiles.h"

#include <quazip5/quazip.h>
#include <quazip5/quazipfile.h>
#include <quazip5/quazipnewinfo.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 kBlockSize = 4096;

// Copies one file into the open entry.
QString CopyInto(QuaZipFile& entry, const QString& path, const QString& archivePath) {
  QFile input(path);
  if (!input.open(QIODevice::ReadOnly)) return QStringLiteral("Couldn't open %1").arg(path);
  char block[kBlockSize];
  while (!input.atEnd()) {
    const qint64 read = input.read(block, kBlockSize);
    // A read of 0 bytes before atEnd() counts as a failure, which also stops the loop from
    // spinning.
    if (read < 1) return QStringLiteral("Couldn't read %1").arg(path);
    if (entry.write(block, read) != read) return QStringLiteral("Couldn't write to %1 in %2").arg(path, archivePath);
  }
  return {};
}

QString AddEntry(QuaZip& zip, const QString& folder, const QString& name, const QByteArray& password,
                 const QString& archivePath) {
  const QString path = QDir(folder).filePath(name);
  const bool directory = QFileInfo(path).isDir();
  QuaZipFile entry(&zip);
  // Directories are stored as method 0 with no data copied. Files use method 8 (deflate) at the
  // default level -1.
  if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(name, path), password.constData(), 0, directory ? 0 : 8, -1,
                  false, -15, 8, 0))
    return QStringLiteral("Couldn't open %1 in %2").arg(name, archivePath);
  QString error = directory ? QString() : CopyInto(entry, path, archivePath);
  entry.close();
  // The close writes the entry's last compressed block and its header: a full
  // disk shows here first.
  if (error.isEmpty() && entry.getZipError() != ZIP_OK)
    error = QStringLiteral("Couldn't write to %1 in %2").arg(path, archivePath);
  return error;
}

}  // namespace

QString ZipFiles(const QString& archivePath, const QString& folder, const QStringList& fileNames,
                 const QString& password) {
  QuaZip zip(archivePath);
  if (!zip.open(QuaZip::mdCreate)) return QStringLiteral("Couldn't open %1").arg(archivePath);
  const QByteArray secret = password.toUtf8();
  QString error;
  for (const QString& name : fileNames) {
    error = AddEntry(zip, folder, name, secret, archivePath);
    // The loop stops at the first failure, so later names are never tried.
    if (!error.isEmpty()) break;
  }
  // Closing writes the archive's central directory. Its error is checked only after any entry
  // error, which takes precedence.
  zip.close();
  if (!error.isEmpty()) return error;
  if (zip.getZipError() != ZIP_OK) return QStringLiteral("Undefined error");
  // A path beginning with '<' skips the existence check. Any other path must exist on disk after
  // closing.
  return archivePath.startsWith('<') || QFile::exists(archivePath) ? QString() : QStringLiteral("Undefined error");
}

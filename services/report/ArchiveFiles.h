#pragma once
// A password-protected zip of files of one folder (ZipCrypto, deflate), entries
// named by their bare names in list order. Returns the error text, empty on
// success. Reads in blocks of 4096 bytes. A failure stops at once and leaves the
// archive with the entries written so far.
#include <QString>
#include <QStringList>

QString ZipFiles(const QString& archivePath, const QString& folder, const QStringList& fileNames,
                 const QString& password);

#pragma once
// The update manifest: newest and oldest allowed version for macOS and the
// installer's URL, read from the "protocol" member with the greatest key
// (in text order: of "9" and "10" it is "9").
#include <QByteArray>
#include <QString>
#include <QVersionNumber>

struct SUpdateManifest {
  QVersionNumber latest;
  QVersionNumber minimum;
  QString url;
};

// False for a body that is not a JSON document. A document without the
// members, or a "protocol" with none, gives empty versions and URL.
bool ParseUpdateManifest(const QByteArray& body, SUpdateManifest* manifest, QString* error);

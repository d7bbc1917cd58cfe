/*
 * Parses the update manifest's JSON into an SUpdateManifest.
 */
#include "services/UpdateManifest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

bool ParseUpdateManifest(const QByteArray& body, SUpdateManifest* manifest, QString* error) {
  QJsonParseError parse;
  const QJsonDocument document = QJsonDocument::fromJson(body, &parse);
  // On a parse error the manifest is left untouched and only error is set.
  if (parse.error != QJsonParseError::NoError) {
    *error = parse.errorString();
    return false;
  }
  *manifest = {};
  const QJsonValue protocol = document.object().value(QLatin1String("protocol"));
  // A missing or empty protocol object still counts as success, with an empty manifest.
  if (!protocol.isObject() || protocol.toObject().isEmpty()) return true;
  // keys() is sorted, so last() is the greatest key in text order. Any missing step yields an
  // empty object, and so empty fields.
  const QJsonObject mac = protocol.toObject()
                              .value(protocol.toObject().keys().last())
                              .toObject()
                              .value(QLatin1String("platform"))
                              .toObject()
                              .value(QLatin1String("mac"))
                              .toObject();
  manifest->latest = QVersionNumber::fromString(mac.value(QLatin1String("version")).toString());
  manifest->minimum = QVersionNumber::fromString(mac.value(QLatin1String("min_required_version")).toString());
  manifest->url = mac.value(QLatin1String("url")).toString();
  return true;
}

#pragma once
// The camera passwords that last worked, one keychain item per source (service =
// the application's identifier, account = the source's id). Main thread only.
#include <QObject>
#include <QString>

#include "platform/cf/CoreFoundation.h"

class QPasswordStorage : public QObject {
  Q_OBJECT

 public:
  QPasswordStorage(const QString& serviceName, QObject* parent);

  // Null when no item matches or the keychain cannot be read.
  QString GetPassword(const QString& account);
  // Adds or changes the item; an empty password deletes an existing one.
  void SavePassword(const QString& account, const QString& password);

  // A new dictionary the caller releases.
  CFDictionaryRef BuildQuery(const QString& account, const QString& password, bool attributesOnly,
                             bool returnData) const;

 private:
  const QString m_ServiceName;
};

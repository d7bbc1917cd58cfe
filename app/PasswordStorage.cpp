/*
 * Reads and writes generic-password keychain items through Security dictionaries built by
 * BuildQuery. GetPassword runs a one-item match that returns the data. SavePassword reads first,
 * and then adds a new item or updates or deletes the existing one, depending on whether that read
 * came back null. Callers wrap each dictionary BuildQuery returns in a CRef so it is released.
 */
#include "app/PasswordStorage.h"

#include <vector>

#include "app/MainThread.h"
#include "app/WriteLog.h"
#include "platform/security/Security.h"

namespace {

void LogError(const char* operation, OSStatus status) {
  WriteLog(QStringLiteral("%1 error %2").arg(QLatin1String(operation)).arg(status), 0);
}

cf::CRef<CFStringRef> ToCFString(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // The bytes are read as UTF-8 with no byte-order mark. The CRef owns the new string.
  return cf::CRef<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.constData()),
                                                       utf8.size(), kCFStringEncodingUTF8, false));
}

}  // namespace

QPasswordStorage::QPasswordStorage(const QString& serviceName, QObject* parent)
    : QObject(parent), m_ServiceName(serviceName) {}

CFDictionaryRef QPasswordStorage::BuildQuery(const QString& account, const QString& password, bool attributesOnly,
                                             bool returnData) const {
  std::vector<const void*> keys;
  std::vector<const void*> values;
  // The dictionary retains what it holds; these go with this call.
  const cf::CRef<CFStringRef> service = ToCFString(m_ServiceName);
  const cf::CRef<CFStringRef> accountText = ToCFString(account);
  cf::CRef<CFDataRef> data;
  // attributesOnly leaves out the class, service and account. That builds the change dictionary
  // for SecItemUpdate, which must hold only the attributes to set.
  if (!attributesOnly) {
    keys.insert(keys.end(), {kSecClass, kSecAttrService, kSecAttrAccount});
    values.insert(values.end(), {kSecClassGenericPassword, service.get(), accountText.get()});
  }
  if (returnData) {
    // Asks for the item's data and stops at the first match.
    keys.insert(keys.end(), {kSecReturnData, kSecMatchLimit});
    values.insert(values.end(), {kCFBooleanTrue, kSecMatchLimitOne});
  }
  // An empty password adds no data key. Example: the GetPassword query holds class, service,
  // account, return data and match limit, five keys in all.
  if (!password.isEmpty()) {
    const QByteArray utf8 = password.toUtf8();
    data = cf::CRef<CFDataRef>(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(utf8.constData()), utf8.size()));
    keys.push_back(kSecValueData);
    values.push_back(data.get());
  }
  return CFDictionaryCreate(nullptr, keys.data(), values.data(), static_cast<CFIndex>(keys.size()),
                            &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

QString QPasswordStorage::GetPassword(const QString& account) {
  AssertMainThread();
  // Released on every path: an absent item is the common answer.
  const cf::CRef<CFDictionaryRef> query(BuildQuery(account, QString(), false, true));
  CFTypeRef result = nullptr;
  const OSStatus status = SecItemCopyMatching(query.get(), &result);
  // Takes ownership of the result, which may stay null, so it is released on every path.
  const cf::CRef<CFTypeRef> data(result);
  // A missing item ends here too, so it is logged like any other failure and returns null.
  if (status != errSecSuccess) {
    LogError("GetPassword", status);
    return QString();
  }
  const auto bytes = static_cast<CFDataRef>(data.get());
  // An empty item reads as an empty, not a null, string.
  const QString password = QString::fromUtf8(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)),
                                             static_cast<int>(CFDataGetLength(bytes)));
  return password.isNull() ? QString(QLatin1String("")) : password;
}

void QPasswordStorage::SavePassword(const QString& account, const QString& password) {
  AssertMainThread();
  OSStatus status;
  // A null read means no item, or a failed read; either way the item is added. An empty read means
  // an item exists.
  if (GetPassword(account).isNull()) {
    const cf::CRef<CFDictionaryRef> item(BuildQuery(account, password, false, false));
    status = SecItemAdd(item.get(), nullptr);
  } else {
    const cf::CRef<CFDictionaryRef> search(BuildQuery(account, QString(), false, false));
    const cf::CRef<CFDictionaryRef> change(BuildQuery(account, password, true, false));
    // The search holds the three identifying keys, and the change holds only the new data.
    status = password.isEmpty() ? SecItemDelete(search.get()) : SecItemUpdate(search.get(), change.get());
  }
  if (status != errSecSuccess) LogError("SavePassword", status);
}

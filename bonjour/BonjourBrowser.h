#pragma once
// DNS-SD discovery of one source kind on the main thread: browse, resolve, address
// lookup and record monitoring, each operation watched by a QSocketNotifier.
// When the mDNS daemon is missing or goes away, the browser logs it as an error,
// forgets its sources and tries again every kRetryMs until the daemon answers.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "bonjour/CameraServiceData.h"
#include "platform/dnssd/DnsSd.h"

class QSocketNotifier;

namespace bonjour {

class QBonjourResolver;
class QBonjourAddressNotifier;
class QBonjourRecordMonitor;

// The TXT record's items as text; a later item replaces an earlier one of the same key.
QMap<QString, QString> ReadTxtRecord(uint16_t txtLen, const void* txtRecord);

class QBonjourBrowser : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRetryMs = 2000;

  explicit QBonjourBrowser(QObject* parent);
  ~QBonjourBrowser() override;

  void Browse(const QString& serviceType, int kind);
  void Stop();
  QCameraService GetService(const QString& serviceName);

  static void BrowseReply(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                          DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
                          const char* replyDomain, void* context);

 signals:
  void error(int);
  void ServiceAdded(QString serviceName, QString displayName);
  void ServiceRemoved(QString serviceName);
  void ServiceUpdated(QString serviceName);

 public slots:
  void OnServiceAdded(QString serviceName, QCameraService service);
  void OnServiceUpdated(QString serviceName, QCameraService service);
  void SocketReadyRead();

 private:
  friend class QBonjourResolver;
  // Starts the browse operation; on failure logs it (once per outage) and retries.
  void StartBrowse();
  void EndBrowse();
  // Ends what the browse found: removals for the stored sources, their lookups ended.
  void Forget();
  void StartResolver(QCameraService service);
  void RemoveService(const QString& serviceName);
  // Ends a resolution that can no longer store its source; the object goes after its callback.
  void DropResolver(const QString& serviceName, const QBonjourResolver* resolver);

  DNSServiceRef m_ServiceRef = nullptr;
  QSocketNotifier* m_Notifier = nullptr;
  int m_Kind = 0;
  QByteArray m_ServiceType;
  QTimer m_Retry;
  bool m_Failing = false;  // the current outage is logged
  base::CMutex m_Mutex;
  QMap<QString, QCameraService> m_Services GUARDED_BY(m_Mutex);
  QHash<QString, QSharedPointer<QBonjourResolver>> m_Resolvers;
  QHash<QString, QSharedPointer<QBonjourRecordMonitor>> m_Monitors;
};

class QBonjourResolver : public QObject {
  Q_OBJECT
 public:
  QBonjourResolver(QBonjourBrowser* browser, QCameraService service, QObject* parent);
  ~QBonjourResolver() override;

  void Resolve();
  void StartAddressNotifier(QCameraService service);
  // Ends the resolution and every address lookup it started.
  void End();
  uint32_t InterfaceIndex() const { return m_Service->m_InterfaceIndex; }

  static void ResolveReply(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                           DNSServiceErrorType errorCode, const char* fullname, const char* hosttarget,
                           uint16_t port, uint16_t txtLen, const unsigned char* txtRecord, void* context);

 public slots:
  void SocketReadyRead();

 private:
  QCameraService m_Service;
  DNSServiceRef m_ServiceRef = nullptr;
  QSocketNotifier* m_Notifier = nullptr;
  QBonjourBrowser* m_Browser;
  QBonjourAddressNotifier* m_AddressNotifier = nullptr;
};

class QBonjourAddressNotifier : public QObject {
  Q_OBJECT
 public:
  QBonjourAddressNotifier(QBonjourResolver* resolver, QCameraService service, QObject* parent);
  ~QBonjourAddressNotifier() override;

  void GetAddrInfo();
  void End();

  static void AddressReply(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                           DNSServiceErrorType errorCode, const char* hostname, const struct sockaddr* address,
                           uint32_t ttl, void* context);

 signals:
  void ServiceAdded(QString serviceName, QCameraService service);

 public slots:
  void SocketReadyRead();

 private:
  QBonjourResolver* m_Resolver;
  QCameraService m_Service;
  DNSServiceRef m_ServiceRef = nullptr;
  QSocketNotifier* m_Notifier = nullptr;
};

class QBonjourRecordMonitor : public QObject {
  Q_OBJECT
 public:
  QBonjourRecordMonitor(QBonjourBrowser* browser, QCameraService service, QObject* parent);
  ~QBonjourRecordMonitor() override;

  void Monitor();
  void End();

  static void QueryRecordReply(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                               DNSServiceErrorType errorCode, const char* fullname, uint16_t rrtype,
                               uint16_t rrclass, uint16_t rdlen, const void* rdata, uint32_t ttl, void* context);

 signals:
  void ServiceUpdated(QString serviceName, QCameraService service);

 public slots:
  void SocketReadyRead();

 private:
  // Takes a TXT record's items into the service and tells the browser.
  void UseTxt(const QByteArray& txt);

  QCameraService m_Service;
  DNSServiceRef m_ServiceRef = nullptr;
  QSocketNotifier* m_Notifier = nullptr;
  QBonjourBrowser* m_Browser;
  // The TXT records the daemon holds, the last added last. A replaced record
  // stays cached for a second and the cache reports in no particular order, so
  // the last one added can be the one going: when it goes, the newest left is
  // the service's record.
  QList<QByteArray> m_Txt;
};

}  // namespace bonjour

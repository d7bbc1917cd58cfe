/*
 * Discovers services of one DNS-SD type through the dns_sd API and keeps a table of them, keyed by
 * service name. QBonjourBrowser runs the browse, and each added name gets a QBonjourResolver that
 * reads the TXT record, host and port. The resolver then starts a QBonjourAddressNotifier, which
 * looks up an IPv4 address and the local interface address on the same subnet. Its ServiceAdded
 * signal runs the browser's OnServiceAdded directly; that slot stores the record, ends the
 * resolver and starts a QBonjourRecordMonitor, which follows later TXT and SRV changes. Each
 * operation's socket is watched by a QSocketNotifier whose activation runs that object's
 * SocketReadyRead, and that in turn dispatches the callbacks.
 */
#include "bonjour/BonjourBrowser.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <QDateTime>
#include <QMessageLogger>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QtEndian>
#include <cstring>
#include <stdexcept>

#include "app/WriteLog.h"
#include "base/ByteReader.h"
#include "base/WLogManager.h"

namespace bonjour {

namespace {

QString Now() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd  HH:mm:ss.zzz")); }

// Writes at level 0 with the length taken by strlen, so text must be null-terminated; the
// destructors use it.
void WriteCoreLog(const char* text) { utils::CWLogManager::Write(0, text, std::strlen(text)); }

// Watches an operation's descriptor; each activation runs the owner's SocketReadyRead.
template <class Owner>
QSocketNotifier* Watch(DNSServiceRef ref, Owner* owner) {
  // The notifier is parented to the owner, so it is destroyed with the owner if the operation was
  // never ended.
  auto* notifier = new QSocketNotifier(DNSServiceRefSockFD(ref), QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, &Owner::SocketReadyRead);
  return notifier;
}

// Ends an operation at once, also from inside its own callback: the notifier stops
// firing and goes with the event loop, the reference is freed once its callback returns.
void EndOperation(DNSServiceRef& ref, QSocketNotifier*& notifier) {
  if (notifier) {
    // Disabled before deletion is queued, because deleteLater keeps the object alive until control
    // returns to the event loop.
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
  }
  if (ref) {
    DNSServiceRefDeallocate(ref);
    ref = nullptr;
  }
}

// Runs the queued results of an operation; a callback may end it meanwhile.
DNSServiceErrorType Process(DNSServiceRef ref) {
  // A null reference means the operation has already ended, so a late activation does nothing and
  // reports no error.
  return ref ? DNSServiceProcessResult(ref) : static_cast<DNSServiceErrorType>(kDNSServiceErr_NoError);
}

// Resolvers and monitors may be dropped inside their own callbacks, so they are freed
// by the event loop; their operations end when they leave the table.
template <class T>
QSharedPointer<T> MakeShared(T* object) {
  // The custom deleter turns the release of the last reference into a queued deletion instead of
  // an immediate one.
  return QSharedPointer<T>(object, &QObject::deleteLater);
}

// The operation is stopped before the entry is erased, because erasing only queues the object's
// deletion; a name not in the table is ignored.
template <class T>
void EndEntry(QHash<QString, QSharedPointer<T>>& table, const QString& name) {
  auto it = table.find(name);
  if (it == table.end()) return;
  (*it)->End();
  table.erase(it);
}

template <class T>
void EndAll(QHash<QString, QSharedPointer<T>>& table) {
  for (const QSharedPointer<T>& entry : table) entry->End();
  table.clear();
}

// Takes a TXT record's items into the service; one the service refuses is
// logged under the caller's name and changes nothing (false).
bool UpdateTxt(const QCameraService& record, QMap<QString, QString> items, const QString& caller) {
  // Only std::runtime_error is caught here; anything else the service throws propagates to the
  // callback's caller.
  try {
    record->UpdateTxtRecord(items);
  } catch (const std::runtime_error& e) {
    WriteLog(QStringLiteral("[%1] [QBonjourResolver::%2]: %3.").arg(Now(), caller, QString::fromUtf8(e.what())), 2);
    return false;
  }
  return true;
}

}  // namespace

// Reads the items in record order and skips any item the API fails to read. A key without '=' has
// a null value pointer and gives a null QString, while "key=" gives an empty one. If a key
// repeats, QMap::insert keeps the later value.
QMap<QString, QString> ReadTxtRecord(uint16_t txtLen, const void* txtRecord) {
  QMap<QString, QString> items;
  const uint16_t count = TXTRecordGetCount(txtLen, txtRecord);
  for (uint16_t i = 0; i < count; ++i) {
    // Sized for the longest key the API can return plus its terminator.
    char key[256];
    uint8_t valueLen = 0;
    const void* value = nullptr;
    if (TXTRecordGetItemAtIndex(txtLen, txtRecord, i, sizeof key, key, &valueLen, &value) != kDNSServiceErr_NoError)
      continue;
    items.insert(QString::fromUtf8(key),
                 value ? QString::fromUtf8(static_cast<const char*>(value), valueLen) : QString());
  }
  return items;
}

// ---------------------------------------------------------------------------------------------
// QBonjourBrowser

QBonjourBrowser::QBonjourBrowser(QObject* parent) : QObject(parent) {
  // On each failed browse the single-shot timer runs StartBrowse again after kRetryMs, until a
  // browse succeeds or EndBrowse stops the timer.
  m_Retry.setSingleShot(true);
  m_Retry.setInterval(kRetryMs);
  connect(&m_Retry, &QTimer::timeout, this, &QBonjourBrowser::StartBrowse);
}

QBonjourBrowser::~QBonjourBrowser() {
  WriteCoreLog("QBonjourBrowser::~QBonjourBrowser()");
  EndOperation(m_ServiceRef, m_Notifier);
  EndAll(m_Monitors);
  EndAll(m_Resolvers);
  base::CLockGuard lock(m_Mutex);
  m_Services.clear();
}

// Clearing m_Failing lets the first failure of the new browse be reported. Services found by an
// earlier browse stay in the table, because only EndBrowse runs here and Forget does not.
void QBonjourBrowser::Browse(const QString& serviceType, int kind) {
  WriteLog(QStringLiteral("CBonjourBrowser:%1 %2").arg(serviceType).arg(kind), 0);
  m_Kind = kind;
  m_ServiceType = serviceType.toUtf8();
  m_Failing = false;
  EndBrowse();
  StartBrowse();
}

// During a run of failures the error signal and its log line appear once, and a retry is queued
// after each failure. The first success after failures logs that browsing resumed.
void QBonjourBrowser::StartBrowse() {
  const DNSServiceErrorType result =
      DNSServiceBrowse(&m_ServiceRef, 0, 0, m_ServiceType.constData(), nullptr, &QBonjourBrowser::BrowseReply, this);
  if (result != kDNSServiceErr_NoError) {
    // The reference is cleared so that EndOperation never deallocates a reference the failed call
    // did not produce.
    m_ServiceRef = nullptr;
    if (!m_Failing) {
      m_Failing = true;
      WriteLog(QStringLiteral("QBonjourBrowser::Browse error: ") + QString::number(result), 2);
      emit error(result);
    }
    m_Retry.start();
    return;
  }
  if (m_Failing) {
    m_Failing = false;
    WriteLog(QStringLiteral("QBonjourBrowser::Browse: browsing %1 again").arg(QString::fromUtf8(m_ServiceType)), 0);
  }
  m_Notifier = Watch(m_ServiceRef, this);
}

void QBonjourBrowser::EndBrowse() {
  m_Retry.stop();
  EndOperation(m_ServiceRef, m_Notifier);
}

// Stop ends the browse and then Forget drops every known service.
void QBonjourBrowser::Stop() {
  EndBrowse();
  Forget();
}

// The names are copied and the table is cleared under the lock. The operations are ended and the
// signals emitted only after the lock is released, so a slot that calls GetService sees the empty
// table.
void QBonjourBrowser::Forget() {
  QStringList names;
  {
    base::CLockGuard lock(m_Mutex);
    names = m_Services.keys();
    m_Services.clear();
  }
  EndAll(m_Monitors);
  EndAll(m_Resolvers);
  for (const QString& name : names) emit ServiceRemoved(name);
}

// Returns a default-constructed QCameraService when the name is not in the table.
QCameraService QBonjourBrowser::GetService(const QString& serviceName) {
  base::CLockGuard lock(m_Mutex);
  return m_Services.value(serviceName);
}

void QBonjourBrowser::BrowseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                  DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
                                  const char* replyDomain, void* context) {
  auto* self = static_cast<QBonjourBrowser*>(context);
  // The error is reported, but the reply is still handled as an add or a removal below.
  if (errorCode != kDNSServiceErr_NoError) emit self->error(errorCode);
  const QString name = QString::fromUtf8(serviceName);
  if (!(flags & kDNSServiceFlagsAdd)) {
    WriteLog(QStringLiteral("Remove %1").arg(name), 0);
    // Removals come per interface: only the one the resolution runs on ends it.
    auto resolver = self->m_Resolvers.value(name);
    if (resolver && resolver->InterfaceIndex() == interfaceIndex) self->DropResolver(name, resolver.data());
    // The stored record and its monitor are dropped on a removal from any interface, whichever
    // interface it came from.
    self->RemoveService(name);
    return;
  }
  // A name already stored is not resolved again. A name that is still resolving gets a fresh
  // resolver from StartResolver, so with adds on interfaces 2 and then 5 the resolution on
  // interface 5 replaces the one on interface 2.
  bool exists = false;
  {
    base::CLockGuard lock(self->m_Mutex);
    exists = self->m_Services.contains(name);
  }
  if (exists) {
    WriteLog(QStringLiteral("[%1] [QBonjourBrowser::%2]: service %3 already exists.")
                 .arg(Now(), QStringLiteral("BrowseReply"), name),
             0);
    return;
  }
  // The kind given to Browse selects which record MakeServiceRecord builds.
  QCameraService record = MakeServiceRecord(self->m_Kind);
  record->m_ServiceName = name;
  record->m_InterfaceIndex = interfaceIndex;
  record->m_ServiceType = QString::fromUtf8(regtype);
  record->m_Domain = QString::fromUtf8(replyDomain);
  WriteLog(QStringLiteral("[%1] [QBonjourBrowser::%2]: Add %3").arg(Now(), QStringLiteral("BrowseReply"), name), 0);
  self->StartResolver(record);
}

void QBonjourBrowser::StartResolver(QCameraService service) {
  // Any resolver already running for the name is ended first, so each name has at most one
  // resolver in the table.
  EndEntry(m_Resolvers, service->m_ServiceName);
  auto resolver = MakeShared(new QBonjourResolver(this, service, this));
  m_Resolvers.insert(service->m_ServiceName, resolver);
  resolver->Resolve();
}

// The pointer check makes a callback from a resolver that has already been replaced leave the
// current resolver alone.
void QBonjourBrowser::DropResolver(const QString& serviceName, const QBonjourResolver* resolver) {
  if (m_Resolvers.value(serviceName).data() == resolver) EndEntry(m_Resolvers, serviceName);
}

// Runs directly inside the address notifier's callback, and so inside the resolver's own
// operations. That is why the resolver ended here is freed later by the event loop.
void QBonjourBrowser::OnServiceAdded(QString serviceName, QCameraService service) {
  {
    base::CLockGuard lock(m_Mutex);
    // An existing entry is kept as it is; the signal and a new monitor still follow for the record
    // just passed in.
    if (!m_Services.contains(serviceName)) m_Services.insert(serviceName, service);
  }
  EndEntry(m_Resolvers, serviceName);
  EndEntry(m_Monitors, serviceName);
  emit ServiceAdded(serviceName, service->m_DisplayName);
  auto monitor = MakeShared(new QBonjourRecordMonitor(this, service, this));
  m_Monitors.insert(service->m_ServiceName, monitor);
  monitor->Monitor();
}

void QBonjourBrowser::OnServiceUpdated(QString serviceName, QCameraService) { emit ServiceUpdated(serviceName); }

// Only the stored record and its monitor end here; DropResolver handles the resolver.
void QBonjourBrowser::RemoveService(const QString& serviceName) {
  {
    base::CLockGuard lock(m_Mutex);
    m_Services.remove(serviceName);
  }
  EndEntry(m_Monitors, serviceName);
  emit ServiceRemoved(serviceName);
}

// Errors other than kDNSServiceErr_ServiceNotRunning are only logged and signalled, and the browse
// keeps running.
void QBonjourBrowser::SocketReadyRead() {
  const DNSServiceErrorType result = Process(m_ServiceRef);
  if (result == kDNSServiceErr_NoError) return;
  WriteLog(QStringLiteral("QBonjourBrowser::SocketReadyRead error: ") + QString::number(result), 2);
  emit error(result);
  if (result != kDNSServiceErr_ServiceNotRunning) return;
  // The daemon went away with every operation: what it found may be gone too.
  m_Failing = true;
  EndBrowse();
  Forget();
  StartBrowse();
}

// ---------------------------------------------------------------------------------------------
// QBonjourResolver

QBonjourResolver::QBonjourResolver(QBonjourBrowser* browser, QCameraService service, QObject* parent)
    : QObject(parent), m_Service(std::move(service)), m_Browser(browser) {}

QBonjourResolver::~QBonjourResolver() {
  WriteCoreLog("QBonjourResolver::~QBonjourResolver()");
  EndOperation(m_ServiceRef, m_Notifier);
  m_Service.reset();
}

// kDNSServiceFlagsTimeout makes the daemon end the resolution with an error reply if it takes too
// long. The byte arrays keep the strings alive for the duration of the call.
void QBonjourResolver::Resolve() {
  const QByteArray name = m_Service->m_ServiceName.toUtf8();
  const QByteArray type = m_Service->m_ServiceType.toUtf8();
  const QByteArray domain = m_Service->m_Domain.toUtf8();
  const DNSServiceErrorType result =
      DNSServiceResolve(&m_ServiceRef, kDNSServiceFlagsTimeout, m_Service->m_InterfaceIndex, name.constData(),
                        type.constData(), domain.constData(), &QBonjourResolver::ResolveReply, this);
  if (result != kDNSServiceErr_NoError) {
    m_ServiceRef = nullptr;
    WriteLog(QStringLiteral("QBonjourResolver::Resolve error: ") + QString::number(result), 0);
    return;
  }
  m_Notifier = Watch(m_ServiceRef, this);
}

// The address notifiers stay as children until the resolver itself is deleted; only their lookups
// end here.
void QBonjourResolver::End() {
  EndOperation(m_ServiceRef, m_Notifier);
  for (QBonjourAddressNotifier* notifier : findChildren<QBonjourAddressNotifier*>(QString(), Qt::FindDirectChildrenOnly))
    notifier->End();
}

void QBonjourResolver::ResolveReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType errorCode,
                                    const char* fullname, const char* hosttarget, uint16_t port, uint16_t txtLen,
                                    const unsigned char* txtRecord, void* context) {
  auto* self = static_cast<QBonjourResolver*>(context);
  QCameraService record = self->m_Service;
  if (errorCode != kDNSServiceErr_NoError) {
    WriteLog(QStringLiteral("[%1] [QBonjourResolver::%2]: '%3' error!")
                 .arg(Now(), QStringLiteral("ResolveReply"), QString::fromUtf8(hosttarget)),
             0);
    // The resolution is over (a time-out ends it): nothing of it can be stored any more.
    self->m_Browser->DropResolver(record->m_ServiceName, self);
    return;
  }
  WriteLog(QStringLiteral("[%1] [QBonjourResolver::%2]: %3 has been added.")
               .arg(Now(), QStringLiteral("ResolveReply"), QString::fromUtf8(fullname)),
           0);
  // When the TXT record is refused, the host and port are not stored and no address lookup starts;
  // the resolver stays in the table until it is replaced or dropped.
  if (!UpdateTxt(record, ReadTxtRecord(txtLen, txtRecord), QStringLiteral("ResolveReply"))) return;
  record->m_FullName = QString::fromUtf8(fullname);
  record->m_HostName = QString::fromUtf8(hosttarget);
  // The port arrives in network byte order: port 8080 comes as bytes 1F 90, which a little-endian
  // host reads as 0x901F, and qFromBigEndian turns that back into 8080.
  record->m_Port = qFromBigEndian(port);
  // Each successful reply starts another notifier, and m_AddressNotifier points to the newest one;
  // older ones remain children and are ended by End.
  self->StartAddressNotifier(record);

  // The lookup only starts above and answers later through the event loop, so both addresses in
  // this text may still be empty.
  QString text = QStringLiteral("%1 \n hostname: %2\n ip:%3 port: %4 ( local ip %5 )")
                     .arg(record->m_ServiceName, record->m_HostName, record->m_CameraAddress.toString())
                     .arg(record->m_Port)
                     .arg(record->m_LocalAddress.toString());
  text += QStringLiteral("\nTXT:\n ");
  for (auto it = record->m_TxtRecord.cbegin(); it != record->m_TxtRecord.cend(); ++it)
    text += it.key() + QLatin1Char(':') + it.value() + QLatin1Char('\n');
  text += QStringLiteral("\n\n");
  QMessageLogger().debug("%s", qUtf8Printable(text));
}

void QBonjourResolver::StartAddressNotifier(QCameraService service) {
  m_AddressNotifier = new QBonjourAddressNotifier(this, service, this);
  // A direct connection runs the browser's slot inside AddressReply, before the emit there
  // returns.
  connect(m_AddressNotifier, &QBonjourAddressNotifier::ServiceAdded, m_Browser, &QBonjourBrowser::OnServiceAdded,
          Qt::DirectConnection);
  m_AddressNotifier->GetAddrInfo();
}

void QBonjourResolver::SocketReadyRead() {
  const DNSServiceErrorType result = Process(m_ServiceRef);
  if (result != kDNSServiceErr_NoError)
    WriteLog(QStringLiteral("QBonjourResolver::SocketReadyRead error: ") + QString::number(result), 0);
}

// ---------------------------------------------------------------------------------------------
// QBonjourAddressNotifier

QBonjourAddressNotifier::QBonjourAddressNotifier(QBonjourResolver* resolver, QCameraService service,
                                                 QObject* parent)
    : QObject(parent), m_Resolver(resolver), m_Service(std::move(service)) {}

QBonjourAddressNotifier::~QBonjourAddressNotifier() {
  WriteCoreLog("QBonjourAddressNotifier::~QBonjourAddressNotifier()");
  EndOperation(m_ServiceRef, m_Notifier);
  m_Service.reset();
}

void QBonjourAddressNotifier::GetAddrInfo() {
  const QByteArray host = m_Service->m_HostName.toUtf8();
  // Asks only for IPv4 addresses, over multicast, on the interface the service was found on.
  const DNSServiceErrorType result =
      DNSServiceGetAddrInfo(&m_ServiceRef, kDNSServiceFlagsForceMulticast, m_Service->m_InterfaceIndex,
                            kDNSServiceProtocol_IPv4, host.constData(), &QBonjourAddressNotifier::AddressReply, this);
  if (result != kDNSServiceErr_NoError) {
    m_ServiceRef = nullptr;
    WriteLog(QStringLiteral("QBonjourAddressNotifier::GetAddrInfo error: %1").arg(result), 0);
    return;
  }
  m_Notifier = Watch(m_ServiceRef, this);
}

void QBonjourAddressNotifier::End() { EndOperation(m_ServiceRef, m_Notifier); }

void QBonjourAddressNotifier::AddressReply(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex,
                                           DNSServiceErrorType errorCode, const char*, const struct sockaddr* address,
                                           uint32_t, void* context) {
  // A reply with an error or without an IPv4 address carries nothing to store.
  if (errorCode != kDNSServiceErr_NoError || !address || address->sa_family != AF_INET) return;
  auto* self = static_cast<QBonjourAddressNotifier*>(context);
  QCameraService record = self->m_Service;
  record->m_CameraAddress = QHostAddress(address);
  const quint32 camera = record->m_CameraAddress.toIPv4Address();
  const QNetworkInterface interface = QNetworkInterface::interfaceFromIndex(static_cast<int>(interfaceIndex));
  for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
    if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
    if ((entry.netmask().toIPv4Address() & (entry.ip().toIPv4Address() ^ camera)) != 0) continue;
    record->m_LocalAddress = entry.ip();
    // Storing the source ends this lookup and its resolver: nothing here is touched afterwards.
    emit self->ServiceAdded(record->m_ServiceName, record);
    return;
  }
  // With no matching local address nothing is stored, and the lookup keeps running, so a later
  // reply can still complete it.
  WriteLog(QStringLiteral("QBonjourAddressNotifier::%1 network configuration invalidservice=%2, interface=%3 zuno_ip=%4")
               .arg(QStringLiteral("AddressReply"), record->m_ServiceName, interface.humanReadableName(),
                    record->m_CameraAddress.toString()),
           0);
}

void QBonjourAddressNotifier::SocketReadyRead() {
  const DNSServiceErrorType result = Process(m_ServiceRef);
  if (result != kDNSServiceErr_NoError)
    WriteLog(QStringLiteral("QBonjourAddressNotifier::SocketReadyRead error: %1").arg(result), 0);
}

// ---------------------------------------------------------------------------------------------
// QBonjourRecordMonitor

QBonjourRecordMonitor::QBonjourRecordMonitor(QBonjourBrowser* browser, QCameraService service, QObject* parent)
    : QObject(parent), m_Service(std::move(service)), m_Browser(browser) {
  // A direct connection makes every TXT or SRV change reach the browser's slot before the callback
  // goes on.
  connect(this, &QBonjourRecordMonitor::ServiceUpdated, m_Browser, &QBonjourBrowser::OnServiceUpdated,
          Qt::DirectConnection);
}

QBonjourRecordMonitor::~QBonjourRecordMonitor() {
  WriteCoreLog("QBonjourRecordMonitor::~QBonjourRecordMonitor()");
  EndOperation(m_ServiceRef, m_Notifier);
  m_Service.reset();
}

// Queries every record type of class IN under the resolved full name; the reply callback handles
// only TXT and SRV records.
void QBonjourRecordMonitor::Monitor() {
  const QByteArray fullName = m_Service->m_FullName.toUtf8();
  const DNSServiceErrorType result =
      DNSServiceQueryRecord(&m_ServiceRef, 0, m_Service->m_InterfaceIndex, fullName.constData(), kDNSServiceType_ANY,
                            kDNSServiceClass_IN, &QBonjourRecordMonitor::QueryRecordReply, this);
  if (result != kDNSServiceErr_NoError) {
    m_ServiceRef = nullptr;
    WriteLog(QStringLiteral("QBonjourResolver::Monitor error: ") + QString::number(result), 0);
    return;
  }
  m_Notifier = Watch(m_ServiceRef, this);
}

void QBonjourRecordMonitor::End() { EndOperation(m_ServiceRef, m_Notifier); }

void QBonjourRecordMonitor::QueryRecordReply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType,
                                             const char*, uint16_t rrtype, uint16_t, uint16_t rdlen,
                                             const void* rdata, uint32_t, void* context) {
  auto* self = static_cast<QBonjourRecordMonitor*>(context);
  QCameraService record = self->m_Service;
  // A null data pointer is treated as an empty record.
  const uint16_t length = rdata ? rdlen : 0;
  switch (rrtype) {
    case kDNSServiceType_TXT: {
      const QByteArray txt(static_cast<const char*>(rdata), length);
      if (flags & kDNSServiceFlagsAdd) {
        // m_Txt keeps each distinct TXT version once, with the newest last. Adding a version
        // already seen moves it to the end.
        self->m_Txt.removeAll(txt);
        self->m_Txt.append(txt);
        self->UseTxt(txt);
        return;
      }
      // Only the removal of the version in use causes a switch. With [A, B], removing B applies A,
      // removing A changes nothing, and removing the last one leaves the record as it is.
      const bool current = !self->m_Txt.isEmpty() && self->m_Txt.last() == txt;
      self->m_Txt.removeAll(txt);
      if (current && !self->m_Txt.isEmpty()) self->UseTxt(self->m_Txt.last());
      return;
    }
    case kDNSServiceType_SRV: {
      // The removal of a replaced SRV record names the old port: only new records count.
      if (!(flags & kDNSServiceFlagsAdd)) return;
      // SRV data holds priority, weight and port at two bytes each before the target; the port is
      // used only when the reader reports ok.
      base::CByteReader reader(rdata, length);
      reader.Skip(4);  // priority, weight
      const uint16_t port = reader.U16();
      if (!reader.ok()) return;
      WriteLog(QStringLiteral("[%1] [QBonjourRecordMonitor::%2]: %3 Updated port : %4.")
                   .arg(Now(), QStringLiteral("QueryRecordReply"), record->m_DisplayName)
                   .arg(port),
               0);
      record->m_Port = port;
      emit self->ServiceUpdated(record->m_ServiceName, record);
      return;
    }
    default:
      // Record types other than TXT and SRV are only logged.
      WriteLog(QStringLiteral("[%1] [QBonjourRecordMonitor::]: ").arg(rrtype), 0);
  }
}

// The update signal is emitted only when the service accepts the new items.
void QBonjourRecordMonitor::UseTxt(const QByteArray& txt) {
  if (UpdateTxt(m_Service, ReadTxtRecord(static_cast<uint16_t>(txt.size()), txt.constData()),
                QStringLiteral("QueryRecordReply")))
    emit ServiceUpdated(m_Service->m_ServiceName, m_Service);
}

// Errors are only logged, and the query goes on; only the browser restarts when the daemon stops.
void QBonjourRecordMonitor::SocketReadyRead() {
  const DNSServiceErrorType result = Process(m_ServiceRef);
  if (result != kDNSServiceErr_NoError)
    WriteLog(QStringLiteral("QBonjourRecordMonitor::SocketReadyRead error: ") + QString::number(result), 0);
}

}  // namespace bonjour

/*
 * Implements the DNS-SD client calls (browse, resolve, address lookup, record query, descriptor,
 * result processing, deallocation) on the avahi client library. Every live reference shares one
 * CConnection, which owns an avahi threaded poll and client. Avahi callbacks run on the poll
 * thread with its lock held; they turn results into the API's forms, wrap each reply in a closure,
 * Post it to the reference's queue and signal its eventfd. The owner waits on RefSockFD and calls
 * DNSServiceProcessResult, which runs the closures, and so the user's callbacks, on the owner's
 * thread. Avahi objects are created and freed only under the poll lock, and a deallocation made
 * inside a callback is deferred until processing ends.
 */
#include "platform/dnssd/DnsSd.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

namespace {

// Daemon and connection errors become ServiceNotRunning and invalid-input errors become BadParam;
// any code not listed becomes Unknown.
DNSServiceErrorType FromAvahiError(int error) {
  switch (error) {
    case AVAHI_OK:
      return kDNSServiceErr_NoError;
    case AVAHI_ERR_TIMEOUT:
      return kDNSServiceErr_Timeout;
    case AVAHI_ERR_NO_MEMORY:
      return kDNSServiceErr_NoMemory;
    case AVAHI_ERR_NOT_FOUND:
      return kDNSServiceErr_NoSuchName;
    case AVAHI_ERR_NO_DAEMON:
    case AVAHI_ERR_DISCONNECTED:
    case AVAHI_ERR_BAD_STATE:
    case AVAHI_ERR_DBUS_ERROR:
      return kDNSServiceErr_ServiceNotRunning;
    case AVAHI_ERR_INVALID_HOST_NAME:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_INTERFACE:
    case AVAHI_ERR_INVALID_PROTOCOL:
    case AVAHI_ERR_INVALID_FLAGS:
    case AVAHI_ERR_INVALID_ARGUMENT:
    case AVAHI_ERR_INVALID_RECORD:
    case AVAHI_ERR_INVALID_KEY:
      return kDNSServiceErr_BadParam;
    default:
      return kDNSServiceErr_Unknown;
  }
}

AvahiIfIndex ToAvahiInterface(uint32_t interfaceIndex) {
  // In this API 0 means any interface, so it maps to avahi's unspecified value; other indices pass
  // through unchanged.
  return interfaceIndex == 0 ? AVAHI_IF_UNSPEC : static_cast<AvahiIfIndex>(interfaceIndex);
}

uint32_t FromAvahiInterface(AvahiIfIndex interface) {
  // Negative values, such as avahi's unspecified interface, are reported as 0.
  return interface < 0 ? 0 : static_cast<uint32_t>(interface);
}

AvahiLookupFlags ToAvahiFlags(DNSServiceFlags flags) {
  // Only ForceMulticast is translated; every other flag is ignored here.
  return (flags & kDNSServiceFlagsForceMulticast) ? AVAHI_LOOKUP_USE_MULTICAST : static_cast<AvahiLookupFlags>(0);
}

// Replies carry fully qualified names ("local."); avahi takes them without the root dot.
std::string ToAvahiName(const char* name) {
  std::string s = name ? name : "";
  // "local." becomes "local", while a trailing dot preceded by a backslash, as in "a\.", is kept
  // because it belongs to the label.
  const bool escapedDot = s.size() >= 2 && s[s.size() - 2] == '\\';
  if (!s.empty() && s.back() == '.' && !escapedDot) s.pop_back();
  return s;
}

std::string FromAvahiName(const char* name) {
  std::string s = name ? name : "";
  // "local" becomes "local." and an empty or null name becomes "."; a name already ending in a dot
  // is left as it is.
  if (s.empty() || s.back() != '.') s += '.';
  return s;
}

// avahi reports a service or record once per IP protocol it was seen on; callers
// get one add when the first copy appears and one removal when the last goes.
class CProtocolMerge {
 public:
  // True only when the key had no protocol bit yet. An IPv4 copy then an IPv6 copy of one service
  // give true, then false.
  bool Add(const std::string& key, AvahiProtocol protocol) {
    unsigned& mask = m_Seen[key];
    const bool first = mask == 0;
    mask |= Bit(protocol);
    return first;
  }
  // An unknown key gives false; the result is true only when the last protocol bit clears, and the
  // entry is then erased.
  bool Remove(const std::string& key, AvahiProtocol protocol) {
    auto it = m_Seen.find(key);
    if (it == m_Seen.end()) return false;
    it->second &= ~Bit(protocol);
    if (it->second != 0) return false;
    m_Seen.erase(it);
    return true;
  }

 private:
  // The +1 makes unspecified (-1) map to bit 0, IPv4 to bit 1 and IPv6 to bit 2, so each protocol
  // has its own bit.
  static unsigned Bit(AvahiProtocol protocol) { return 1u << (protocol + 1); }
  std::map<std::string, unsigned> m_Seen;
};

// NUL separators keep the parts apart: ("ab","c") and ("a","bc") give different keys. The
// interface leads, so one service seen on two interfaces is counted twice.
std::string Key(AvahiIfIndex interface, std::initializer_list<std::string> parts) {
  std::string key = std::to_string(interface);
  for (const std::string& part : parts) {
    key += '\0';
    key += part;
  }
  return key;
}

// Lock of the poll thread: avahi runs every callback with it held; other threads
// take it around each avahi call.
class CAPABILITY("mutex") CPollLock {
 public:
  explicit CPollLock(AvahiThreadedPoll* poll) : m_Poll(poll) {}
  // The annotations let thread-safety analysis treat avahi's poll lock as a mutex.
  void Lock() ACQUIRE() { avahi_threaded_poll_lock(m_Poll); }
  void Unlock() RELEASE() { avahi_threaded_poll_unlock(m_Poll); }

 private:
  AvahiThreadedPoll* m_Poll;
};

class SCOPED_CAPABILITY CPollGuard {
 public:
  explicit CPollGuard(CPollLock& lock) ACQUIRE(lock) : m_Lock(lock) { m_Lock.Lock(); }
  ~CPollGuard() RELEASE() { m_Lock.Unlock(); }

 private:
  CPollLock& m_Lock;
};

class CConnection;

}  // namespace

// The opaque reference handed to callers. It holds the shared connection, so that connection lives
// while any reference does.
struct _DNSServiceRef_t {
  _DNSServiceRef_t(std::shared_ptr<CConnection> connection, void* context)
      : m_Connection(std::move(connection)), m_Context(context), m_EventFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~_DNSServiceRef_t() {
    if (m_EventFd >= 0) close(m_EventFd);
  }

  // Poll thread: queue one result and wake the owner's descriptor.
  void Post(std::function<void()> result) {
    {
      base::CLockGuard lock(m_Mutex);
      m_Results.push_back(std::move(result));
    }
    // eventfd counts writes, so several posts before a read add up, and one read clears them all.
    eventfd_write(m_EventFd, 1);
  }
  // Called by StateChanged on the poll thread; ProcessResult then returns ServiceNotRunning.
  void MarkLost() {
    {
      base::CLockGuard lock(m_Mutex);
      m_Lost = true;
    }
    eventfd_write(m_EventFd, 1);
  }
  // Lets ProcessResult skip blocking in poll when something is already queued.
  bool HasWork() {
    base::CLockGuard lock(m_Mutex);
    return !m_Results.empty() || m_Lost;
  }
  bool Take(std::deque<std::function<void()>>& results) {
    base::CLockGuard lock(m_Mutex);
    // The caller passes an empty deque, so the swap takes every queued result and leaves the queue
    // empty under one lock.
    results.swap(m_Results);
    return m_Lost;
  }

  const std::shared_ptr<CConnection> m_Connection;
  void* const m_Context;
  const int m_EventFd;

  // Only the reply that matches the operation started is set; the callbacks call it without a null
  // check.
  DNSServiceBrowseReply m_BrowseReply = nullptr;
  DNSServiceResolveReply m_ResolveReply = nullptr;
  DNSServiceGetAddrInfoReply m_AddrInfoReply = nullptr;
  DNSServiceQueryRecordReply m_QueryRecordReply = nullptr;

  // Created and freed under the poll lock.
  AvahiServiceBrowser* m_Browser = nullptr;
  AvahiServiceResolver* m_Resolver = nullptr;
  AvahiHostNameResolver* m_HostResolver = nullptr;
  std::vector<AvahiRecordBrowser*> m_RecordBrowsers;
  // Per-key protocol bits for browse and record events, touched only from the poll thread's
  // callbacks.
  CProtocolMerge m_Merge;  // poll thread only

  // Owner's thread only.
  bool m_Processing = false;
  // Together with m_Processing, this lets a callback deallocate its own reference without it being
  // freed under ProcessResult.
  bool m_Deallocated = false;

 private:
  base::CMutex m_Mutex;
  std::deque<std::function<void()>> m_Results GUARDED_BY(m_Mutex);
  bool m_Lost GUARDED_BY(m_Mutex) = false;
};

namespace {

// One avahi client on its own poll thread, shared by every live reference. Once
// the daemon is lost it stays failed; new references get a new connection.
class CConnection {
 public:
  // Returns the current connection unless it has failed; otherwise makes and opens a new one. The
  // weak_ptr lets the connection die with its last reference, and the mutex makes concurrent
  // callers share one.
  static std::shared_ptr<CConnection> Get(DNSServiceErrorType* error) {
    static std::mutex mutex;
    static std::weak_ptr<CConnection> current;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<CConnection> connection = current.lock();
    if (connection && !connection->Failed()) return connection;
    connection.reset(new CConnection);
    *error = connection->Open();
    // On failure the new connection is destroyed here and `current` keeps pointing at the older
    // one.
    if (*error != kDNSServiceErr_NoError) return nullptr;
    current = connection;
    return connection;
  }

  ~CConnection() {
    // The poll thread is stopped first, so no callback runs while the client is freed, and the
    // client is freed before the poll it was built on.
    if (m_Poll) avahi_threaded_poll_stop(m_Poll);
    if (m_Client) avahi_client_free(m_Client);
    if (m_Poll) avahi_threaded_poll_free(m_Poll);
  }

  AvahiClient* Client() const { return m_Client; }
  CPollLock& Lock() RETURN_CAPABILITY(m_Lock) { return m_Lock; }

  void Register(DNSServiceRef ref) REQUIRES(m_Lock) { m_Refs.insert(ref); }
  void Unregister(DNSServiceRef ref) REQUIRES(m_Lock) { m_Refs.erase(ref); }
  // Meant for reading under the lock right after an avahi call has failed.
  DNSServiceErrorType LastError() REQUIRES(m_Lock) { return FromAvahiError(avahi_client_errno(m_Client)); }

 private:
  // The poll may be null here; Open reports that as NoMemory before anything uses the lock.
  CConnection() : m_Poll(avahi_threaded_poll_new()), m_Lock(m_Poll) {}

  DNSServiceErrorType Open() {
    if (!m_Poll) return kDNSServiceErr_NoMemory;
    int error = 0;
    m_Client = avahi_client_new(avahi_threaded_poll_get(m_Poll), static_cast<AvahiClientFlags>(0), &StateChanged,
                                this, &error);
    if (!m_Client) return kDNSServiceErr_ServiceNotRunning;
    // The thread starts only once the client exists; on failure Get drops the connection and the
    // destructor frees what was built.
    if (avahi_threaded_poll_start(m_Poll) < 0) return kDNSServiceErr_Unknown;
    return kDNSServiceErr_NoError;
  }

  bool Failed() {
    CPollGuard guard(m_Lock);
    return m_Failed;
  }

  // Poll thread with the lock held (or inside avahi_client_new, before the thread runs).
  static void StateChanged(AvahiClient*, AvahiClientState state, void* userdata) NO_THREAD_SAFETY_ANALYSIS {
    auto* self = static_cast<CConnection*>(userdata);
    // Only a client failure matters. Each registered reference is marked lost and wakes its owner.
    if (state != AVAHI_CLIENT_FAILURE) return;
    self->m_Failed = true;
    for (DNSServiceRef ref : self->m_Refs) ref->MarkLost();
  }

  AvahiThreadedPoll* const m_Poll;
  CPollLock m_Lock;
  AvahiClient* m_Client = nullptr;
  bool m_Failed GUARDED_BY(m_Lock) = false;
  std::set<DNSServiceRef> m_Refs GUARDED_BY(m_Lock);
};

// Runs `create` under the poll lock; on success registers the new reference and hands it out.
template <class Create>
DNSServiceErrorType StartOperation(DNSServiceRef* sdRef, void* context,
                                   const std::function<void(DNSServiceRef)>& setCallback, Create create) {
  // The steps are: check, connection, reference and eventfd, reply callback, then the avahi object
  // under the lock, then registration. The unique_ptr frees the reference on every early return.
  if (!sdRef) return kDNSServiceErr_BadParam;
  DNSServiceErrorType error = kDNSServiceErr_NoError;
  std::shared_ptr<CConnection> connection = CConnection::Get(&error);
  if (!connection) return error;
  std::unique_ptr<_DNSServiceRef_t> ref(new _DNSServiceRef_t(connection, context));
  if (ref->m_EventFd < 0) return kDNSServiceErr_NoMemory;
  // The reply is set before the avahi object exists, because the poll thread may run its callback
  // as soon as the lock is released.
  setCallback(ref.get());
  CPollGuard guard(connection->Lock());
  // On failure the guard unlocks first and the reference is then deleted, since the guard was
  // declared after it.
  if (!create(connection->Client(), ref.get())) return connection->LastError();
  // Registration lets StateChanged mark this reference lost if the daemon goes away.
  connection->Register(ref.get());
  *sdRef = ref.release();
  return kDNSServiceErr_NoError;
}

void BrowseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                    const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
  auto* ref = static_cast<DNSServiceRef>(userdata);
  DNSServiceFlags flags = 0;
  DNSServiceErrorType error = kDNSServiceErr_NoError;
  switch (event) {
    case AVAHI_BROWSER_NEW:
      // A second protocol copy of a service already reported is dropped.
      if (!ref->m_Merge.Add(Key(interface, {name, type, domain}), protocol)) return;
      flags = kDNSServiceFlagsAdd;
      break;
    case AVAHI_BROWSER_REMOVE:
      if (!ref->m_Merge.Remove(Key(interface, {name, type, domain}), protocol)) return;
      break;
    case AVAHI_BROWSER_FAILURE:
      // A failure is reported with flags 0 and the client's last error; events not listed produce
      // nothing.
      error = FromAvahiError(avahi_client_errno(avahi_service_browser_get_client(browser)));
      break;
    default:
      return;
  }
  const uint32_t index = FromAvahiInterface(interface);
  std::string serviceName = name ? name : "";
  // Type and domain are given back fully qualified; a null becomes an empty string.
  std::string regtype = type ? FromAvahiName(type) : "";
  std::string replyDomain = domain ? FromAvahiName(domain) : "";
  // Strings are captured by value, so their c_str() pointers stay valid when the closure runs
  // later on the owner's thread.
  ref->Post([=] {
    ref->m_BrowseReply(ref, flags, index, error, serviceName.c_str(), regtype.c_str(), replyDomain.c_str(),
                       ref->m_Context);
  });
}

void ResolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                     const char* name, const char* type, const char* domain, const char* hostName,
                     const AvahiAddress*, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                     void* userdata) {
  auto* ref = static_cast<DNSServiceRef>(userdata);
  const uint32_t index = FromAvahiInterface(interface);
  // Any event other than FOUND is reported as an error, with empty names and no TXT data.
  if (event != AVAHI_RESOLVER_FOUND) {
    const DNSServiceErrorType error =
        FromAvahiError(avahi_client_errno(avahi_service_resolver_get_client(resolver)));
    ref->Post([=] { ref->m_ResolveReply(ref, 0, index, error, "", "", 0, 0, nullptr, ref->m_Context); });
    return;
  }
  char full[AVAHI_DOMAIN_NAME_MAX];
  // If the join fails the name is empty, and FromAvahiName turns it into ".".
  if (avahi_service_name_join(full, sizeof full, name, type, domain) < 0) full[0] = '\0';
  std::string fullName = FromAvahiName(full);
  std::string host = FromAvahiName(hostName);
  // An empty TXT record is one empty string on the wire.
  std::vector<unsigned char> record(txt ? avahi_string_list_serialize(txt, nullptr, 0) : 1, 0);
  if (txt) avahi_string_list_serialize(txt, record.data(), record.size());
  // A record too long for the 16-bit length is sent as length 0.
  if (record.size() > UINT16_MAX) record.resize(0);
  // The API wants the port in network byte order.
  const uint16_t networkPort = htons(port);
  ref->Post([=] {
    ref->m_ResolveReply(ref, 0, index, kDNSServiceErr_NoError, fullName.c_str(), host.c_str(), networkPort,
                        static_cast<uint16_t>(record.size()), record.data(), ref->m_Context);
  });
}

void HostNameCallback(AvahiHostNameResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                      AvahiResolverEvent event, const char* name, const AvahiAddress* address,
                      AvahiLookupResultFlags, void* userdata) {
  auto* ref = static_cast<DNSServiceRef>(userdata);
  const uint32_t index = FromAvahiInterface(interface);
  std::string hostName = name ? FromAvahiName(name) : "";
  // The fallback to Unknown means a failure is never reported as NoError.
  if (event != AVAHI_RESOLVER_FOUND || !address) {
    const DNSServiceErrorType error =
        FromAvahiError(avahi_client_errno(avahi_host_name_resolver_get_client(resolver)));
    ref->Post([=] {
      ref->m_AddrInfoReply(ref, 0, index, error ? error : kDNSServiceErr_Unknown, hostName.c_str(), nullptr, 0,
                           ref->m_Context);
    });
    return;
  }
  sockaddr_storage storage{};
  // Any protocol other than IPv4 is filled in as IPv6.
  if (address->proto == AVAHI_PROTO_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = address->data.ipv4.address;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    static_assert(sizeof in6->sin6_addr == sizeof address->data.ipv6.address, "IPv6 address size");
    memcpy(&in6->sin6_addr, address->data.ipv6.address, sizeof in6->sin6_addr);
    // The scope id is the interface index the address was found on.
    in6->sin6_scope_id = index;
  }
  // The whole sockaddr_storage is copied into the closure, so the pointer passed later refers to
  // the closure's own copy.
  ref->Post([=] {
    ref->m_AddrInfoReply(ref, kDNSServiceFlagsAdd, index, kDNSServiceErr_NoError, hostName.c_str(),
                         reinterpret_cast<const sockaddr*>(&storage), 0, ref->m_Context);
  });
}

void RecordCallback(AvahiRecordBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                    AvahiBrowserEvent event, const char* name, uint16_t clazz, uint16_t type, const void* rdata,
                    size_t size, AvahiLookupResultFlags, void* userdata) {
  auto* ref = static_cast<DNSServiceRef>(userdata);
  const uint32_t index = FromAvahiInterface(interface);
  if (event == AVAHI_BROWSER_FAILURE) {
    const DNSServiceErrorType error =
        FromAvahiError(avahi_client_errno(avahi_record_browser_get_client(browser)));
    ref->Post([=] { ref->m_QueryRecordReply(ref, 0, index, error, "", 0, 0, 0, nullptr, 0, ref->m_Context); });
    return;
  }
  // Events other than NEW and REMOVE are ignored.
  if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
  // Data longer than the API's 16-bit length is dropped without a reply.
  if (size > UINT16_MAX) return;
  std::string data(static_cast<const char*>(rdata), size);
  // Type, class and data all go into the key, so different records under one name merge only with
  // their own copies.
  const std::string key = Key(interface, {std::to_string(type), std::to_string(clazz), data});
  const bool added = event == AVAHI_BROWSER_NEW;
  if (!(added ? ref->m_Merge.Add(key, protocol) : ref->m_Merge.Remove(key, protocol))) return;
  const DNSServiceFlags flags = added ? kDNSServiceFlagsAdd : 0;
  std::string fullName = FromAvahiName(name);
  ref->Post([=] {
    ref->m_QueryRecordReply(ref, flags, index, kDNSServiceErr_NoError, fullName.c_str(), type, clazz,
                            static_cast<uint16_t>(data.size()), data.data(), 0, ref->m_Context);
  });
}

}  // namespace

DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     const char* regtype, const char* domain, DNSServiceBrowseReply callBack,
                                     void* context) {
  if (!regtype || !callBack) return kDNSServiceErr_BadParam;
  const std::string type = ToAvahiName(regtype);
  const std::string browseDomain = ToAvahiName(domain);
  return StartOperation(
      sdRef, context, [&](DNSServiceRef ref) { ref->m_BrowseReply = callBack; },
      [&](AvahiClient* client, DNSServiceRef ref) {
        // A null domain browses avahi's default; otherwise the trailing root dot is removed first.
        ref->m_Browser = avahi_service_browser_new(client, ToAvahiInterface(interfaceIndex), AVAHI_PROTO_UNSPEC,
                                                   type.c_str(), domain ? browseDomain.c_str() : nullptr,
                                                   ToAvahiFlags(flags), &BrowseCallback, ref);
        return ref->m_Browser != nullptr;
      });
}

DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      const char* name, const char* regtype, const char* domain,
                                      DNSServiceResolveReply callBack, void* context) {
  if (!name || !regtype || !domain || !callBack) return kDNSServiceErr_BadParam;
  const std::string type = ToAvahiName(regtype);
  const std::string serviceDomain = ToAvahiName(domain);
  // avahi's resolver always gives up after a while, reported as kDNSServiceErr_Timeout.
  const auto lookupFlags = static_cast<AvahiLookupFlags>(ToAvahiFlags(flags) | AVAHI_LOOKUP_NO_ADDRESS);
  return StartOperation(
      sdRef, context, [&](DNSServiceRef ref) { ref->m_ResolveReply = callBack; },
      [&](AvahiClient* client, DNSServiceRef ref) {
        ref->m_Resolver = avahi_service_resolver_new(client, ToAvahiInterface(interfaceIndex), AVAHI_PROTO_UNSPEC,
                                                     name, type.c_str(), serviceDomain.c_str(), AVAHI_PROTO_UNSPEC,
                                                     lookupFlags, &ResolveCallback, ref);
        return ref->m_Resolver != nullptr;
      });
}

DNSServiceErrorType DNSServiceGetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                          DNSServiceProtocol protocol, const char* hostname,
                                          DNSServiceGetAddrInfoReply callBack, void* context) {
  if (!hostname || !callBack) return kDNSServiceErr_BadParam;
  // Any protocol value other than exactly IPv4 or IPv6 asks for either family.
  AvahiProtocol family = AVAHI_PROTO_UNSPEC;
  if (protocol == kDNSServiceProtocol_IPv4) family = AVAHI_PROTO_INET;
  if (protocol == kDNSServiceProtocol_IPv6) family = AVAHI_PROTO_INET6;
  const std::string host = ToAvahiName(hostname);
  return StartOperation(
      sdRef, context, [&](DNSServiceRef ref) { ref->m_AddrInfoReply = callBack; },
      [&](AvahiClient* client, DNSServiceRef ref) {
        ref->m_HostResolver =
            avahi_host_name_resolver_new(client, ToAvahiInterface(interfaceIndex), AVAHI_PROTO_UNSPEC, host.c_str(),
                                         family, ToAvahiFlags(flags), &HostNameCallback, ref);
        return ref->m_HostResolver != nullptr;
      });
}

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                          const char* fullname, uint16_t rrtype, uint16_t rrclass,
                                          DNSServiceQueryRecordReply callBack, void* context) {
  if (!fullname || !callBack) return kDNSServiceErr_BadParam;
  const std::string name = ToAvahiName(fullname);
  // avahi refuses record browsers of type ANY: the service's TXT and SRV records stand in for it.
  std::vector<uint16_t> types{rrtype};
  // For ANY, two record browsers run and both feed the same reply and merge state.
  if (rrtype == kDNSServiceType_ANY) types = {kDNSServiceType_TXT, kDNSServiceType_SRV};
  return StartOperation(
      sdRef, context, [&](DNSServiceRef ref) { ref->m_QueryRecordReply = callBack; },
      [&](AvahiClient* client, DNSServiceRef ref) {
        for (uint16_t type : types) {
          AvahiRecordBrowser* browser =
              avahi_record_browser_new(client, ToAvahiInterface(interfaceIndex), AVAHI_PROTO_UNSPEC, name.c_str(),
                                       rrclass, type, ToAvahiFlags(flags), &RecordCallback, ref);
          if (!browser) {
            // If a later browser fails, the earlier ones are freed, so a failed start leaves none
            // behind.
            for (AvahiRecordBrowser* b : ref->m_RecordBrowsers) avahi_record_browser_free(b);
            ref->m_RecordBrowsers.clear();
            return false;
          }
          ref->m_RecordBrowsers.push_back(browser);
        }
        return true;
      });
}

// Returns -1 for a null reference; otherwise the eventfd, which becomes readable when results or a
// loss are pending.
int DNSServiceRefSockFD(DNSServiceRef sdRef) { return sdRef ? sdRef->m_EventFd : -1; }

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef) {
  if (!sdRef) return kDNSServiceErr_BadReference;
  // Blocks only when nothing is queued, and retries a poll interrupted by a signal.
  if (!sdRef->HasWork()) {
    pollfd waiter{sdRef->m_EventFd, POLLIN, 0};
    while (poll(&waiter, 1, -1) < 0 && errno == EINTR) {
    }
  }
  eventfd_t count = 0;
  // Clears the eventfd count, so the descriptor stops being readable until the next post.
  eventfd_read(sdRef->m_EventFd, &count);
  std::deque<std::function<void()>> results;
  const bool lost = sdRef->Take(results);
  sdRef->m_Processing = true;
  for (const auto& result : results) {
    result();
    // A callback that deallocated its reference stops the loop, and the rest of this batch is
    // dropped.
    if (sdRef->m_Deallocated) break;
  }
  sdRef->m_Processing = false;
  if (sdRef->m_Deallocated) {
    // Completes a deallocation deferred from inside a callback.
    delete sdRef;
    return kDNSServiceErr_NoError;
  }
  // A lost connection is reported after the queued results have run.
  return lost ? kDNSServiceErr_ServiceNotRunning : kDNSServiceErr_NoError;
}

void DNSServiceRefDeallocate(DNSServiceRef sdRef) {
  // A second deallocation while one is deferred does nothing.
  if (!sdRef || sdRef->m_Deallocated) return;
  {
    // Avahi objects are freed under the poll lock, so none of their callbacks can be running at
    // that moment.
    CPollGuard guard(sdRef->m_Connection->Lock());
    if (sdRef->m_Browser) avahi_service_browser_free(sdRef->m_Browser);
    if (sdRef->m_Resolver) avahi_service_resolver_free(sdRef->m_Resolver);
    if (sdRef->m_HostResolver) avahi_host_name_resolver_free(sdRef->m_HostResolver);
    for (AvahiRecordBrowser* browser : sdRef->m_RecordBrowsers) avahi_record_browser_free(browser);
    sdRef->m_Browser = nullptr;
    sdRef->m_Resolver = nullptr;
    sdRef->m_HostResolver = nullptr;
    sdRef->m_RecordBrowsers.clear();
    // After unregistering, a later failure of the daemon no longer touches this reference.
    sdRef->m_Connection->Unregister(sdRef);
  }
  // Inside ProcessResult the reference is only marked, because the loop still reads it after the
  // callback returns.
  if (sdRef->m_Processing) {
    sdRef->m_Deallocated = true;  // DNSServiceProcessResult frees it once the callback returns
    return;
  }
  delete sdRef;
}

#pragma once
// DNS-SD client calls used by discovery: browse, resolve, address lookup, record
// query, the socket of a reference and processing of its results, TXT access.
// Each reference owns a descriptor that turns readable when results are queued;
// DNSServiceProcessResult then runs the reference's callback on the calling thread.
// Backed by avahi-client; the daemon's loss reaches every reference as an error.
#include <cstdint>

struct sockaddr;

typedef struct _DNSServiceRef_t* DNSServiceRef;
typedef uint32_t DNSServiceFlags;
typedef uint32_t DNSServiceProtocol;
typedef int32_t DNSServiceErrorType;

enum {
  kDNSServiceErr_NoError = 0,
  kDNSServiceErr_Unknown = -65537,
  kDNSServiceErr_NoSuchName = -65538,
  kDNSServiceErr_NoMemory = -65539,
  kDNSServiceErr_BadParam = -65540,
  kDNSServiceErr_BadReference = -65541,
  kDNSServiceErr_Invalid = -65549,
  kDNSServiceErr_ServiceNotRunning = -65563,
  kDNSServiceErr_Timeout = -65568,
};

enum {
  kDNSServiceFlagsAdd = 0x2,
  kDNSServiceFlagsForceMulticast = 0x400,
  kDNSServiceFlagsTimeout = 0x10000,
};

enum {
  kDNSServiceProtocol_IPv4 = 0x01,
  kDNSServiceProtocol_IPv6 = 0x02,
};

enum { kDNSServiceClass_IN = 1 };

enum {
  kDNSServiceType_TXT = 16,
  kDNSServiceType_SRV = 33,
  kDNSServiceType_ANY = 255,
};

typedef void (*DNSServiceBrowseReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      DNSServiceErrorType errorCode, const char* serviceName,
                                      const char* regtype, const char* replyDomain, void* context);

// `port` is in network byte order.
typedef void (*DNSServiceResolveReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       DNSServiceErrorType errorCode, const char* fullname,
                                       const char* hosttarget, uint16_t port, uint16_t txtLen,
                                       const unsigned char* txtRecord, void* context);

// `address` is null on an error.
typedef void (*DNSServiceGetAddrInfoReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                           DNSServiceErrorType errorCode, const char* hostname,
                                           const struct sockaddr* address, uint32_t ttl, void* context);

typedef void (*DNSServiceQueryRecordReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                           DNSServiceErrorType errorCode, const char* fullname, uint16_t rrtype,
                                           uint16_t rrclass, uint16_t rdlen, const void* rdata, uint32_t ttl,
                                           void* context);

// Interface index 0 means every interface; a null domain the default domains.
DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     const char* regtype, const char* domain, DNSServiceBrowseReply callBack,
                                     void* context);

DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      const char* name, const char* regtype, const char* domain,
                                      DNSServiceResolveReply callBack, void* context);

DNSServiceErrorType DNSServiceGetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                          DNSServiceProtocol protocol, const char* hostname,
                                          DNSServiceGetAddrInfoReply callBack, void* context);

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                          const char* fullname, uint16_t rrtype, uint16_t rrclass,
                                          DNSServiceQueryRecordReply callBack, void* context);

int DNSServiceRefSockFD(DNSServiceRef sdRef);

// Waits until the reference has results, then runs its callback for each of them.
DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef);

// Ends the operation; safe inside the reference's own callback (freed once it returns).
void DNSServiceRefDeallocate(DNSServiceRef sdRef);

// TXT record access over length-prefixed "key=value" items. A record whose last
// item runs past its end counts as holding no items.
uint16_t TXTRecordGetCount(uint16_t txtLen, const void* txtRecord);

// `key` receives the item's key, zero-terminated; kDNSServiceErr_NoMemory when it does
// not fit into keyBufLen bytes. `value` is null for an item without "=".
DNSServiceErrorType TXTRecordGetItemAtIndex(uint16_t txtLen, const void* txtRecord, uint16_t itemIndex,
                                            uint16_t keyBufLen, char* key, uint8_t* valueLen,
                                            const void** value);

/*
 * Tests the DNS-SD client calls. TXT records are parsed from raw bytes, including malformed ones,
 * and browse, resolve, address and record queries are checked against a peer announcing services
 * on the fixture's multicast network. Pump polls the sockets of the live references and processes
 * their results until a condition holds. Each callback appends to, or overwrites, a context that
 * the test then inspects. The last two tests cover a reference freed inside its own callback and a
 * client daemon stopped under open references.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dnssd/DnsSd.h"
#include "tests/common/WaitFor.h"
#include "tests/peer/MdnsFixture.h"

namespace {

// ---- TXT access -----------------------------------------------------------------------------

struct STxtItem {
  std::string key;
  bool hasValue;
  std::string value;
};

// Walks a record with the public TXT calls and copies each item out, keeping items whose value is
// empty ("key=") apart from items with no value at all ("key"). The 256-byte key buffer fits any
// key, since an item's length is held in a single byte.
std::vector<STxtItem> Items(const std::string& record) {
  std::vector<STxtItem> items;
  const auto length = static_cast<uint16_t>(record.size());
  const uint16_t count = TXTRecordGetCount(length, record.data());
  for (uint16_t i = 0; i < count; ++i) {
    char key[256];
    uint8_t valueLen = 0;
    const void* value = nullptr;
    EXPECT_EQ(kDNSServiceErr_NoError,
              TXTRecordGetItemAtIndex(length, record.data(), i, sizeof key, key, &valueLen, &value));
    // A null value pointer means the item held no '='. A non-null pointer with length 0 is "key=".
    items.push_back({key, value != nullptr, value ? std::string(static_cast<const char*>(value), valueLen) : ""});
  }
  return items;
}

TEST(TxtRecord, ReadsItemsInOrder) {
  // Each item is a length byte followed by that many bytes. The size, 27, is given explicitly
  // because the record contains a zero-length item, and that zero byte would otherwise end the
  // string.
  const std::string record("\x0b" "camera_name" "\x05" "a=one" "\x01" "c" "\x00" "\x02" "=x" "\x02" "b=", 27);
  const std::vector<STxtItem> items = Items(record);
  ASSERT_EQ(6u, items.size());
  EXPECT_EQ("camera_name", items[0].key);
  EXPECT_FALSE(items[0].hasValue);
  EXPECT_EQ("a", items[1].key);
  EXPECT_EQ("one", items[1].value);
  EXPECT_EQ("c", items[2].key);
  EXPECT_FALSE(items[2].hasValue);
  EXPECT_EQ("", items[3].key);  // an empty item
  EXPECT_EQ("", items[4].key);
  EXPECT_EQ("x", items[4].value);
  EXPECT_EQ("b", items[5].key);
  EXPECT_TRUE(items[5].hasValue);
  EXPECT_EQ("", items[5].value);
}

TEST(TxtRecord, ValueKeepsLaterEqualsSigns) {
  // Only the first '=' separates key from value.
  const std::vector<STxtItem> items = Items(std::string("\x07" "k=a=b=c", 8));
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ("a=b=c", items[0].value);
}

TEST(TxtRecord, HostileRecordsHoldNoItems) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"length past the end", std::string("\x05" "a=1", 4)},
      {"good item then overrun", std::string("\x03" "a=1" "\xff" "x", 6)},
      {"length byte alone", std::string("\x01", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto length = static_cast<uint16_t>(c.bytes.size());
    // In every case a length byte runs past the end of the record, so the whole record counts as
    // holding no items, even when the items before it are whole.
    EXPECT_EQ(0, TXTRecordGetCount(length, c.bytes.data()));
    char key[256];
    uint8_t valueLen = 0;
    const void* value = nullptr;
    EXPECT_EQ(kDNSServiceErr_Invalid,
              TXTRecordGetItemAtIndex(length, c.bytes.data(), 0, sizeof key, key, &valueLen, &value));
  }
  // A null record counts zero items, even with a nonzero length.
  EXPECT_EQ(0, TXTRecordGetCount(10, nullptr));
}

TEST(TxtRecord, ItemAccessErrors) {
  const std::string record("\x05" "abc=1", 6);
  char key[256];
  uint8_t valueLen = 0;
  const void* value = nullptr;
  // Index 1 is past the record's only item.
  EXPECT_EQ(kDNSServiceErr_Invalid, TXTRecordGetItemAtIndex(6, record.data(), 1, sizeof key, key, &valueLen, &value));
  // A 3-byte key buffer cannot hold "abc" plus its terminating zero, so the call asks for more
  // memory. A 4-byte buffer is exactly enough.
  EXPECT_EQ(kDNSServiceErr_NoMemory, TXTRecordGetItemAtIndex(6, record.data(), 0, 3, key, &valueLen, &value));
  EXPECT_EQ(kDNSServiceErr_NoError, TXTRecordGetItemAtIndex(6, record.data(), 0, 4, key, &valueLen, &value));
  EXPECT_STREQ("abc", key);
}

// ---- Operations against a daemon --------------------------------------------------------------

const char* const kType = "_vl-cameraman._tcp";

// Runs results of the given references until `done` holds.
bool Pump(const std::vector<DNSServiceRef*>& refs, const std::function<bool()>& done, int seconds = 30) {
  // One round: polls, for up to 50 ms, the references that are still set. Pump is given pointers
  // to them, so a reference cleared by a callback drops out of the next round.
  const auto results = [&] {
    std::vector<pollfd> fds;
    std::vector<DNSServiceRef*> owners;
    for (DNSServiceRef* ref : refs) {
      if (!*ref) continue;
      fds.push_back({DNSServiceRefSockFD(*ref), POLLIN, 0});
      owners.push_back(ref);
    }
    if (poll(fds.data(), fds.size(), 50) <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
      // The reference is checked again because a callback earlier in this same round may have
      // freed and cleared it.
      if ((fds[i].revents & POLLIN) && *owners[i]) {
        EXPECT_EQ(kDNSServiceErr_NoError, DNSServiceProcessResult(*owners[i]));
      }
    }
  };
  // WaitFor runs one round of results between checks of done, and gives up after `seconds`.
  return test_common::WaitFor(done, results, std::chrono::seconds(seconds));
}

struct SBrowseEvent {
  DNSServiceFlags flags;
  uint32_t interfaceIndex;
  DNSServiceErrorType error;
  std::string name, type, domain;
};

void OnBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
              const char* name, const char* type, const char* domain, void* context) {
  // Adds and removals alike are appended. A removal shows as flags without kDNSServiceFlagsAdd.
  static_cast<std::vector<SBrowseEvent>*>(context)->push_back({flags, interfaceIndex, error, name, type, domain});
}

struct SResolved {
  int count = 0;
  DNSServiceErrorType error = 0;
  std::string fullName, host;
  uint16_t port = 0;
  std::string txt;
};

void OnResolve(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char* fullname,
               const char* host, uint16_t port, uint16_t txtLen, const unsigned char* txt, void* context) {
  auto* r = static_cast<SResolved*>(context);
  *r = {r->count + 1, error, fullname, host, ntohs(port), std::string(reinterpret_cast<const char*>(txt), txtLen)};
}

struct SAddress {
  int count = 0;
  DNSServiceErrorType error = 0;
  std::string address;
};

void OnAddress(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char*,
               const sockaddr* address, uint32_t, void* context) {
  auto* a = static_cast<SAddress*>(context);
  ++a->count;
  a->error = error;
  // Only IPv4 answers are turned into text. Other answers still count and set error.
  if (address && address->sa_family == AF_INET) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    a->address = text;
  }
}

struct SRecord {
  DNSServiceFlags flags;
  uint16_t type;
  std::string data;
};

void OnRecord(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType, const char*, uint16_t rrtype,
              uint16_t, uint16_t rdlen, const void* rdata, uint32_t, void* context) {
  static_cast<std::vector<SRecord>*>(context)->push_back(
      {flags, rrtype, std::string(static_cast<const char*>(rdata), rdlen)});
}

// SRV data begins with a 2-byte priority and a 2-byte weight, so the port is big-endian at bytes 4
// and 5. Data shorter than 6 bytes gives 0.
uint16_t SrvPort(const std::string& data) {
  return data.size() >= 6 ? static_cast<uint16_t>(static_cast<uint8_t>(data[4]) << 8 | static_cast<uint8_t>(data[5]))
                          : 0;
}

class DnsSdTest : public CMdnsTest {
 protected:
  void Announce(const std::string& name, uint16_t port, std::vector<std::string> txt) {
    // The announcer's last two fields are left empty.
    ASSERT_TRUE(m_Announcer.Add({name, kType, port, std::move(txt), "", ""})) << m_Announcer.LastError();
  }
};

TEST_F(DnsSdTest, BrowseResolveAddressAndRecords) {
  StartPeer(peer::EMdnsStack::Avahi);
  Announce("Cam One", 4433, {"camera_name=One", "features=1024"});

  DNSServiceRef browse = nullptr;
  std::vector<SBrowseEvent> events;
  ASSERT_EQ(kDNSServiceErr_NoError, DNSServiceBrowse(&browse, 0, 0, kType, nullptr, &OnBrowse, &events));
  ASSERT_TRUE(Pump({&browse}, [&] { return !events.empty(); }));
  // The browse result must come from the client side of the fixture's network.
  const uint32_t interfaceIndex = if_nametoindex(peer::CMdnsNetwork::kClientInterface);
  EXPECT_EQ(kDNSServiceFlagsAdd, events[0].flags);
  EXPECT_EQ(interfaceIndex, events[0].interfaceIndex);
  EXPECT_EQ(kDNSServiceErr_NoError, events[0].error);
  EXPECT_EQ("Cam One", events[0].name);
  EXPECT_EQ("_vl-cameraman._tcp.", events[0].type);
  EXPECT_EQ("local.", events[0].domain);

  DNSServiceRef resolve = nullptr;
  SResolved resolved;
  // The type and domain are passed exactly as the browse returned them, trailing dots included.
  // kDNSServiceFlagsTimeout lets the resolve end on its own.
  ASSERT_EQ(kDNSServiceErr_NoError,
            DNSServiceResolve(&resolve, kDNSServiceFlagsTimeout, interfaceIndex, "Cam One", events[0].type.c_str(),
                              events[0].domain.c_str(), &OnResolve, &resolved));
  ASSERT_TRUE(Pump({&resolve}, [&] { return resolved.count > 0; }));
  EXPECT_EQ(kDNSServiceErr_NoError, resolved.error);
  // Like the platform, a full name escapes blanks.
  EXPECT_EQ("Cam\\032One._vl-cameraman._tcp.local.", resolved.fullName);
  EXPECT_EQ("zuno-peer.local.", resolved.host);
  EXPECT_EQ(4433, resolved.port);
  const std::vector<STxtItem> items = Items(resolved.txt);
  ASSERT_EQ(2u, items.size());

  DNSServiceRef address = nullptr;
  SAddress found;
  ASSERT_EQ(kDNSServiceErr_NoError,
            DNSServiceGetAddrInfo(&address, kDNSServiceFlagsForceMulticast, interfaceIndex, kDNSServiceProtocol_IPv4,
                                  resolved.host.c_str(), &OnAddress, &found));
  ASSERT_TRUE(Pump({&address}, [&] { return found.count > 0; }));
  EXPECT_EQ(kDNSServiceErr_NoError, found.error);
  EXPECT_EQ(peer::CMdnsNetwork::kPeerAddress, found.address);

  // avahi refuses ANY: the service's TXT and SRV records stand in for it.
  DNSServiceRef query = nullptr;
  std::vector<SRecord> records;
  ASSERT_EQ(kDNSServiceErr_NoError, DNSServiceQueryRecord(&query, 0, interfaceIndex, resolved.fullName.c_str(),
                                                          kDNSServiceType_ANY, kDNSServiceClass_IN, &OnRecord, &records));
  // Matches a record of this type and these flags. For SRV, the port in its data must also match.
  auto has = [&](uint16_t type, DNSServiceFlags flags, uint16_t port) {
    for (const SRecord& r : records)
      if (r.type == type && r.flags == flags && (type != kDNSServiceType_SRV || SrvPort(r.data) == port)) return true;
    return false;
  };
  ASSERT_TRUE(Pump({&query}, [&] { return has(kDNSServiceType_TXT, kDNSServiceFlagsAdd, 0) &&
                                          has(kDNSServiceType_SRV, kDNSServiceFlagsAdd, 4433); }));

  // A changed port must arrive as a new SRV add on the same, still-open query.
  ASSERT_TRUE(m_Announcer.SetPort("Cam One", 5544)) << m_Announcer.LastError();
  EXPECT_TRUE(Pump({&query}, [&] { return has(kDNSServiceType_SRV, kDNSServiceFlagsAdd, 5544); }));

  // Seen over IPv4 and IPv6 on one interface, the service is one add and one removal.
  ASSERT_TRUE(m_Announcer.Remove("Cam One")) << m_Announcer.LastError();
  // Both references are pumped so the query keeps draining while the browse waits for the removal,
  // which has flags 0.
  EXPECT_TRUE(Pump({&browse, &query}, [&] { return events.size() >= 2 && events.back().flags == 0; }));
  Pump({&browse}, [] { return false; }, 2);  // anything more would come now
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ("Cam One", events.back().name);

  // Every reference made in the test is freed exactly once here.
  for (DNSServiceRef ref : {browse, resolve, address, query}) DNSServiceRefDeallocate(ref);
}

// A callback may end its own reference: the rest of its queued results are dropped
// and the reference is freed once the callback returns (ASan checks the memory).
struct SSelfEnding {
  // The context keeps the reference so the callback can check that it was handed that same
  // reference, and can clear it after freeing it.
  DNSServiceRef ref = nullptr;
  int calls = 0;
};

void EndInsideCallback(DNSServiceRef sdRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*, const char*,
                       const char*, void* context) {
  auto* self = static_cast<SSelfEnding*>(context);
  ++self->calls;
  EXPECT_EQ(self->ref, sdRef);
  DNSServiceRefDeallocate(sdRef);
  self->ref = nullptr;
}

TEST_F(DnsSdTest, ReferenceEndsInsideItsOwnCallback) {
  StartPeer(peer::EMdnsStack::Zeroconf);
  for (const char* name : {"Cam A", "Cam B", "Cam C"}) Announce(name, 4433, {"camera_name=x"});
  // Wait until all three are queued at once, then process them in one go.
  DNSServiceRef watcher = nullptr;
  std::vector<SBrowseEvent> events;
  ASSERT_EQ(kDNSServiceErr_NoError, DNSServiceBrowse(&watcher, 0, 0, kType, nullptr, &OnBrowse, &events));
  // Once the watcher has seen all three services, the self-ending browse has several results
  // queued on its first read.
  ASSERT_TRUE(Pump({&watcher}, [&] { return events.size() >= 3; }));

  SSelfEnding self;
  ASSERT_EQ(kDNSServiceErr_NoError, DNSServiceBrowse(&self.ref, 0, 0, kType, nullptr, &EndInsideCallback, &self));
  pollfd p{DNSServiceRefSockFD(self.ref), POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 20000));
  // The call still returns no error although the reference was freed during it. A single call
  // shows that the queued results after the first were dropped.
  EXPECT_EQ(kDNSServiceErr_NoError, DNSServiceProcessResult(self.ref));
  EXPECT_EQ(1, self.calls);
  EXPECT_EQ(nullptr, self.ref);
  DNSServiceRefDeallocate(watcher);
}

TEST_F(DnsSdTest, LostDaemonReachesEveryReference) {
  DNSServiceRef browse = nullptr;
  DNSServiceRef query = nullptr;
  std::vector<SBrowseEvent> events;
  std::vector<SRecord> records;
  ASSERT_EQ(kDNSServiceErr_NoError, DNSServiceBrowse(&browse, 0, 0, kType, nullptr, &OnBrowse, &events));
  ASSERT_EQ(kDNSServiceErr_NoError, DNSServiceQueryRecord(&query, 0, 0, "x._vl-cameraman._tcp.local.",
                                                          kDNSServiceType_ANY, kDNSServiceClass_IN, &OnRecord, &records));
  // Stops the daemon on the client side while both references are open.
  m_Network->StopClientDaemon();
  for (DNSServiceRef ref : {browse, query}) {
    pollfd p{DNSServiceRefSockFD(ref), POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 20000));
    EXPECT_EQ(kDNSServiceErr_ServiceNotRunning, DNSServiceProcessResult(ref));
    // Reported once: the descriptor no longer wakes its watcher.
    EXPECT_EQ(0, poll(&p, 1, 0));
    // A second call again reports the daemon gone.
    EXPECT_EQ(kDNSServiceErr_ServiceNotRunning, DNSServiceProcessResult(ref));
  }
  DNSServiceRef again = nullptr;
  // A new browse fails at once instead of waiting for a daemon.
  EXPECT_EQ(kDNSServiceErr_ServiceNotRunning, DNSServiceBrowse(&again, 0, 0, kType, nullptr, &OnBrowse, &events));
  DNSServiceRefDeallocate(browse);
  DNSServiceRefDeallocate(query);
}

}  // namespace

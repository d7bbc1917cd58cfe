/*
 * Publishes DNS-SD services through avahi-daemon from a program that reads commands on one thread.
 * Avahi runs on its own threaded-poll thread. Calls from the caller's thread hold CPollLock while
 * they touch avahi objects. Callbacks run on the poll thread, update client or group state under
 * m_Mutex, and notify m_Changed. WaitFor then lets the caller block, with a 20-second limit, until
 * a wanted state is reached. Each service owns one entry group, held as an SGroup in m_Groups
 * under its name.
 */
#include "tests/peer/mdns_avahi.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <chrono>
#include <cstdio>

namespace peer {

// Owned by m_Groups. Its address is the callback's userdata, and it keeps the service as last set,
// so a republish uses the current TXT and port.
struct CAvahiAnnouncer::SGroup {
  CAvahiAnnouncer* owner = nullptr;
  AvahiEntryGroup* group = nullptr;
  SMdnsService service;
  int state = AVAHI_ENTRY_GROUP_UNCOMMITED;
};

namespace {

// Holds the poll thread's lock: avahi objects are touched only with it.
class CPollLock {
 public:
  explicit CPollLock(AvahiThreadedPoll* poll) : m_Poll(poll) { avahi_threaded_poll_lock(m_Poll); }
  ~CPollLock() { avahi_threaded_poll_unlock(m_Poll); }

 private:
  AvahiThreadedPoll* m_Poll;
};

// avahi_string_list_add puts each new item at the front of the list, so the items are added in
// reverse to keep them in their given order.
AvahiStringList* MakeTxt(const std::vector<std::string>& items) {
  AvahiStringList* list = nullptr;
  for (auto it = items.rbegin(); it != items.rend(); ++it) list = avahi_string_list_add(list, it->c_str());
  return list;
}

}  // namespace

CAvahiAnnouncer::CAvahiAnnouncer() = default;

CAvahiAnnouncer::~CAvahiAnnouncer() {
  // The poll thread is stopped first so that no callback runs while the client is freed.
  if (m_Poll) avahi_threaded_poll_stop(m_Poll);
  if (m_Client) avahi_client_free(m_Client);  // frees the entry groups too
  if (m_Poll) avahi_threaded_poll_free(m_Poll);
}

void CAvahiAnnouncer::ClientChanged(AvahiClient*, int state, void* userdata) {
  auto* self = static_cast<CAvahiAnnouncer*>(userdata);
  std::lock_guard<std::mutex> lock(self->m_Mutex);
  self->m_ClientState = state;
  self->m_Changed.notify_all();
}

void CAvahiAnnouncer::GroupChanged(AvahiEntryGroup*, int state, void* userdata) {
  auto* group = static_cast<SGroup*>(userdata);
  bool lost = false;
  {
    std::lock_guard<std::mutex> lock(group->owner->m_Mutex);
    // Only a collision on a group that was already established counts as lost. A collision during
    // the first registration is left to make Add fail.
    lost = state == AVAHI_ENTRY_GROUP_COLLISION && group->state == AVAHI_ENTRY_GROUP_ESTABLISHED;
    group->state = state;
    group->owner->m_Changed.notify_all();
  }
  // avahi-daemon hears its own announcements; one it hears only after a newer TXT
  // record has replaced it (quick updates on a busy machine) it takes for another
  // host's, and withdraws the service. No other host announces these names, so
  // the service is published again as it now is.
  std::string error;
  // Runs on the poll thread, which already holds the poll lock, so Commit is called without taking
  // CPollLock.
  if (lost && (avahi_entry_group_reset(group->group) < 0 || !group->owner->Commit(*group, &error)))
    std::fprintf(stderr, "mdns: cannot publish %s again: %s\n", group->service.name.c_str(), error.c_str());
}

bool CAvahiAnnouncer::WaitFor(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  // The predicate is checked under m_Mutex, and the result is its last value, so this is false
  // after 20 seconds without the state.
  return m_Changed.wait_for(lock, std::chrono::seconds(20), done);
}

bool CAvahiAnnouncer::Start(std::string* error, bool waitForDaemon) {
  m_Poll = avahi_threaded_poll_new();
  int code = 0;
  // With waitForDaemon the client is made even when the daemon is not up yet, and it waits for the
  // daemon instead of failing.
  m_Client = avahi_client_new(
      avahi_threaded_poll_get(m_Poll), waitForDaemon ? AVAHI_CLIENT_NO_FAIL : AvahiClientFlags(0),
      [](AvahiClient* c, AvahiClientState s, void* u) { ClientChanged(c, s, u); }, this, &code);
  if (!m_Client) {
    *error = avahi_strerror(code);
    return false;
  }
  avahi_threaded_poll_start(m_Poll);
  // The client state is set by ClientChanged on the poll thread, so this waits for it to report
  // running.
  if (!WaitFor([this] { return m_ClientState == AVAHI_CLIENT_S_RUNNING; })) {
    *error = "avahi-daemon did not come up";
    return false;
  }
  return true;
}

bool CAvahiAnnouncer::Publish(SGroup& g, std::string* error) {
  const SMdnsService& s = g.service;
  AvahiStringList* txt = MakeTxt(s.txt);
  // An empty host passes null, so avahi uses the daemon's own host name for the service.
  const char* host = s.host.empty() ? nullptr : s.host.c_str();
  int rc = avahi_entry_group_add_service_strlst(g.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                static_cast<AvahiPublishFlags>(0), s.name.c_str(), s.type.c_str(),
                                                nullptr, host, s.port, txt);
  avahi_string_list_free(txt);
  if (rc < 0) *error = avahi_strerror(rc);
  return rc >= 0;
}

// Fills the empty group with the service (and its host's address, when given)
// and commits it. The address goes without its reverse record: the daemon's own
// name has it already when the address is one of its host's.
bool CAvahiAnnouncer::Commit(SGroup& g, std::string* error) {
  const SMdnsService& s = g.service;
  if (!s.address.empty()) {
    AvahiAddress address;
    // Only IPv4 addresses are parsed, and the address record is published under the service's host
    // name.
    if (!avahi_address_parse(s.address.c_str(), AVAHI_PROTO_INET, &address) ||
        avahi_entry_group_add_address(g.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AVAHI_PUBLISH_NO_REVERSE,
                                      s.host.c_str(), &address) < 0) {
      *error = "cannot add address " + s.address;
      return false;
    }
  }
  if (!Publish(g, error)) return false;
  const int rc = avahi_entry_group_commit(g.group);
  if (rc < 0) *error = avahi_strerror(rc);
  return rc >= 0;
}

bool CAvahiAnnouncer::Add(const SMdnsService& service, std::string* error) {
  auto g = std::make_unique<SGroup>();
  g->owner = this;
  g->service = service;
  SGroup* group = g.get();
  {
    // Held while the group is created and committed, so the poll thread cannot process events for
    // it until it is fully set up.
    CPollLock lock(m_Poll);
    group->group = avahi_entry_group_new(
        m_Client, [](AvahiEntryGroup* e, AvahiEntryGroupState s, void* u) { GroupChanged(e, s, u); }, group);
    if (!group->group) {
      *error = avahi_strerror(avahi_client_errno(m_Client));
      return false;
    }
    // The SGroup is stored before committing so the pointer given to GroupChanged stays valid for
    // as long as the group exists.
    m_Groups[service.name] = std::move(g);
    if (!Commit(*group, error)) return false;
  }
  int state = AVAHI_ENTRY_GROUP_UNCOMMITED;
  // Waits outside the poll lock, since the poll thread needs that lock to run the callback that
  // changes the state. A timeout leaves the last state read, which fails below.
  WaitFor([group, &state] {
    state = group->state;
    return state == AVAHI_ENTRY_GROUP_ESTABLISHED || state == AVAHI_ENTRY_GROUP_COLLISION ||
           state == AVAHI_ENTRY_GROUP_FAILURE;
  });
  if (state != AVAHI_ENTRY_GROUP_ESTABLISHED) {
    *error = "service not established";
    return false;
  }
  return true;
}

bool CAvahiAnnouncer::SetTxt(const std::string& name, const std::vector<std::string>& txt, std::string* error) {
  auto it = m_Groups.find(name);
  if (it == m_Groups.end()) {
    *error = "no service " + name;
    return false;
  }
  SGroup& g = *it->second;
  // The poll thread reads the service when it publishes it again.
  CPollLock lock(m_Poll);
  g.service.txt = txt;
  AvahiStringList* list = MakeTxt(txt);
  const int rc = avahi_entry_group_update_service_txt_strlst(g.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                             static_cast<AvahiPublishFlags>(0), name.c_str(),
                                                             g.service.type.c_str(), nullptr, list);
  avahi_string_list_free(list);
  if (rc < 0) *error = avahi_strerror(rc);
  return rc >= 0;
}

// avahi refuses to publish a committed service again; its SRV record is replaced in place.
bool CAvahiAnnouncer::SetPort(const std::string& name, uint16_t port, std::string* error) {
  auto it = m_Groups.find(name);
  if (it == m_Groups.end()) {
    *error = "no service " + name;
    return false;
  }
  CPollLock lock(m_Poll);
  SMdnsService& s = it->second->service;
  s.port = port;
  // With no host set, the SRV target is the daemon's own fully qualified host name, the same one
  // Publish used.
  const std::string host = s.host.empty() ? avahi_client_get_host_name_fqdn(m_Client) : s.host;
  char full[AVAHI_DOMAIN_NAME_MAX];
  if (avahi_service_name_join(full, sizeof full, s.name.c_str(), s.type.c_str(), "local") < 0) {
    *error = "bad service name";
    return false;
  }
  // SRV rdata starts with priority 0 and weight 0 (two bytes each), then the port, most
  // significant byte first. For example, 9013 is 0x2335 and gives bytes 0x23, 0x35.
  std::string rdata{0, 0, 0, 0, static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
  size_t start = 0;
  // Writes each dot-separated label with a length byte before it. For example, "cam.local" gives 3
  // "cam" 5 "local", and the zero byte added below ends the name. A trailing dot adds no empty
  // label.
  while (start < host.size()) {  // target host in labels
    size_t dot = host.find('.', start);
    if (dot == std::string::npos) dot = host.size();
    rdata += static_cast<char>(dot - start);
    rdata += host.substr(start, dot - start);
    start = dot + 1;
  }
  rdata += '\0';
  // AVAHI_PUBLISH_UPDATE replaces the SRV record that the committed group already holds under that
  // full service name.
  const int rc = avahi_entry_group_add_record(
      it->second->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
      static_cast<AvahiPublishFlags>(AVAHI_PUBLISH_UPDATE | AVAHI_PUBLISH_UNIQUE), full, AVAHI_DNS_CLASS_IN,
      AVAHI_DNS_TYPE_SRV, AVAHI_DEFAULT_TTL_HOST_NAME, rdata.data(), rdata.size());
  if (rc < 0) *error = avahi_strerror(rc);
  return rc >= 0;
}

bool CAvahiAnnouncer::Remove(const std::string& name, std::string* error) {
  auto it = m_Groups.find(name);
  if (it == m_Groups.end()) {
    *error = "no service " + name;
    return false;
  }
  {
    CPollLock lock(m_Poll);
    // Done under the poll lock, so no callback for this group runs at the same time. After this no
    // callback gets the SGroup, and it can be erased.
    avahi_entry_group_free(it->second->group);  // says goodbye on the network
  }
  m_Groups.erase(it);
  return true;
}

}  // namespace peer

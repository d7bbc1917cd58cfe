/*
 * A fake assistant service for tests. It listens on the service's mach name, keeps each client
 * connection, and records every dictionary message it receives. Register and Connect replies
 * follow per-message queues filled by Script. The connection carried in a Connect becomes the
 * endpoint that Send and SendSync use to reach the plug-in. Received waits on a condition variable
 * notified from OnMessage. A shared gate object lets XPC handlers that fire after destruction find
 * no fake and return.
 */
#include "tests/XpcWrapper/FakeAssistant.h"

#include <chrono>

namespace xpctest {

using namespace assistant;

namespace {

// True only when the message carries a number equal to number; a message without one never
// matches.
bool Is(xpc_object_t message, EMessage number) {
  EMessage got{};
  return GetMessage(message, &got) && got == number;
}

}  // namespace

CFakeAssistant::CFakeAssistant()
    : m_Listener(xpc_connection_create_mach_service(kServiceName, nullptr,
                                                    XPC_CONNECTION_MACH_SERVICE_LISTENER)) {
  // The gate holds a raw back pointer. The handlers capture a copy of the shared_ptr rather than
  // this, so the gate outlives the fake for late events.
  m_Gate->fake = this;
  std::shared_ptr<SGate> gate = m_Gate;
  xpc_connection_set_event_handler(m_Listener, [gate](xpc_object_t event) {
    std::lock_guard<std::mutex> gateLock(gate->mutex);
    CFakeAssistant* fake = gate->fake;
    // The gate lock is held for the whole handler, so the destructor cannot clear the pointer
    // midway. Events that are not new connections are ignored.
    if (!fake || xpc_get_type(event) != XPC_TYPE_CONNECTION) return;
    // Retained because the connection is kept in m_Clients and released by the destructor.
    auto client = static_cast<xpc_connection_t>(xpc_retain(event));
    {
      base::CLockGuard lock(fake->m_Mutex);
      fake->m_Clients.push_back(client);
    }
    // Each client's handler also goes through the gate, then hands the message and its connection
    // to OnMessage.
    xpc_connection_set_event_handler(client, [gate, client](xpc_object_t m) {
      std::lock_guard<std::mutex> gateLock(gate->mutex);
      if (gate->fake) gate->fake->OnMessage(client, m);
    });
    xpc_connection_resume(client);
  });
  xpc_connection_resume(m_Listener);
}

CFakeAssistant::~CFakeAssistant() {
  {
    std::lock_guard<std::mutex> gateLock(m_Gate->mutex);
    // The pointer is cleared under the gate lock before anything is cancelled, so no handler can
    // reach this object during or after teardown.
    m_Gate->fake = nullptr;
  }
  xpc_connection_cancel(m_Listener);
  xpc_release(m_Listener);
  base::CLockGuard lock(m_Mutex);
  for (xpc_connection_t c : m_Clients) {
    xpc_connection_cancel(c);
    xpc_release(c);
  }
  if (m_Endpoint) {
    xpc_connection_cancel(m_Endpoint);
    xpc_release(m_Endpoint);
  }
  for (xpc_object_t m : m_Messages) xpc_release(m);
  xpc_release(m_DeviceList);
}

// Register answers go to m_Register; any other number is queued for Connect.
void CFakeAssistant::Script(EMessage number, EAnswer answer) {
  base::CLockGuard lock(m_Mutex);
  (number == EMessage::Register ? m_Register : m_Connect).push_back(answer);
}

void CFakeAssistant::SetServerExist(bool exist) {
  base::CLockGuard lock(m_Mutex);
  m_ServerExist = exist;
}

void CFakeAssistant::SetDeviceList(xpc_object_t reply) {
  base::CLockGuard lock(m_Mutex);
  // Takes ownership of reply and releases the previous list.
  xpc_release(m_DeviceList);
  m_DeviceList = reply;
}

// Pops the next scripted answer in first-in, first-out order; an empty queue means a normal Reply.
CFakeAssistant::EAnswer CFakeAssistant::Next(EMessage number) {
  base::CLockGuard lock(m_Mutex);
  auto& script = number == EMessage::Register ? m_Register : m_Connect;
  if (script.empty()) return EAnswer::Reply;
  EAnswer answer = script.front();
  script.pop_front();
  return answer;
}

void CFakeAssistant::OnMessage(xpc_connection_t connection, xpc_object_t message) {
  // Connection errors and other non-dictionary events are ignored.
  if (xpc_get_type(message) != XPC_TYPE_DICTIONARY) return;
  // A message without a readable number keeps IsAlive, which is neither scripted nor answered.
  EMessage number = EMessage::IsAlive;
  GetMessage(message, &number);
  const bool scripted = number == EMessage::Register || number == EMessage::Connect;
  // Only Register, Connect and ListDevices get a reply; every other message is only recorded.
  const bool asksForReply = scripted || number == EMessage::ListDevices;
  EAnswer answer = scripted ? Next(number) : EAnswer::Reply;
  xpc_object_t reply = xpc_dictionary_create_reply(message);
  {
    base::CLockGuard lock(m_Mutex);
    if (number == EMessage::Register) {
      xpc_dictionary_set_bool(reply, kServerExist, m_ServerExist);
      // Ports count up from 7: the first registration gets 7 and the next 8.
      xpc_dictionary_set_int64(reply, kPort, m_NextPort++);
    } else if (number == EMessage::Connect) {
      // status is false only for Refuse. For Close and Ignore a true reply is still built, but it
      // is never sent.
      xpc_dictionary_set_bool(reply, kStatus, answer != EAnswer::Refuse);
      if (answer == EAnswer::Reply) {
        // A new Connect replaces the previous endpoint and cancels it, so Send reaches only the
        // latest listener.
        if (m_Endpoint) {
          xpc_connection_cancel(m_Endpoint);
          xpc_release(m_Endpoint);
        }
        m_Endpoint = xpc_dictionary_create_connection(message, kConnection);
        // A handler must be set before the connection is resumed; events from the plug-in on it
        // are dropped.
        xpc_connection_set_event_handler(m_Endpoint, [](xpc_object_t) {});
        xpc_connection_resume(m_Endpoint);
      }
    } else if (number == EMessage::ListDevices) {
      if (m_DeviceList) {
        xpc_release(reply);
        // Builds a fresh reply and copies only the devices value from the configured list; if that
        // value is absent, the reply has no devices key.
        reply = xpc_dictionary_create_reply(message);
        xpc_object_t devices = xpc_dictionary_get_value(m_DeviceList, kDevices);
        if (devices) xpc_dictionary_set_value(reply, kDevices, devices);
      } else {
        xpc_object_t empty = xpc_array_create(nullptr, 0);
        xpc_dictionary_set_value(reply, kDevices, empty);
        xpc_release(empty);
      }
    }
    // The message is recorded and waiters are woken under m_Mutex, so a waiter in Received sees it
    // as soon as the lock drops.
    m_Messages.push_back(xpc_retain(message));
    m_Changed.notify_all();
  }
  // Close cancels the client connection instead of replying, so the plug-in's request ends in an
  // error. Ignore sends nothing, so the plug-in's wait runs out.
  if (answer == EAnswer::Close)
    xpc_connection_cancel(connection);
  else if (answer != EAnswer::Ignore && asksForReply)
    xpc_connection_send_message(connection, reply);
  xpc_release(reply);
}

// Waits up to 20 s for the n-th message with that number, counting from zero, so n = 1 means the
// second one. Returns a retained object the caller must release, or null on timeout.
xpc_object_t CFakeAssistant::Received(EMessage number, size_t n) {
  base::CUniqueLock lock(m_Mutex);
  xpc_object_t found = nullptr;
  lock.WaitFor(m_Changed, std::chrono::seconds(20), [&]() REQUIRES(m_Mutex) {
    size_t seen = 0;
    for (xpc_object_t m : m_Messages)
      if (Is(m, number) && seen++ == n) {
        found = m;
        return true;
      }
    return false;
  });
  return found ? xpc_retain(found) : nullptr;
}

size_t CFakeAssistant::Count(EMessage number) {
  base::CLockGuard lock(m_Mutex);
  size_t n = 0;
  for (xpc_object_t m : m_Messages) n += Is(m, number);
  return n;
}

int64_t CFakeAssistant::LastPort() {
  base::CLockGuard lock(m_Mutex);
  // m_NextPort moves past each port it hands out, so minus one is the last one handed out, or 6
  // before any registration.
  return m_NextPort - 1;
}

void CFakeAssistant::Send(xpc_object_t message) {
  base::CLockGuard lock(m_Mutex);
  // Needs an earlier Connect. The lock keeps a concurrent Connect from replacing the endpoint
  // during the send.
  xpc_connection_send_message(m_Endpoint, message);
}

xpc_object_t CFakeAssistant::SendSync(xpc_object_t message) {
  xpc_connection_t endpoint;
  {
    base::CLockGuard lock(m_Mutex);
    // The endpoint is retained under the lock and used outside it. A concurrent Connect cannot
    // free it during the blocking send, and m_Mutex is not held while waiting for the plug-in's
    // reply.
    endpoint = static_cast<xpc_connection_t>(xpc_retain(m_Endpoint));
  }
  xpc_object_t reply = xpc_connection_send_message_with_reply_sync(endpoint, message);
  xpc_release(endpoint);
  return reply;
}

void CFakeAssistant::DropClients() {
  base::CLockGuard lock(m_Mutex);
  // Only cancels: the connections stay listed, and the destructor releases them. The plug-ins see
  // an interruption and may register again over new connections, which are appended.
  for (xpc_connection_t c : m_Clients) xpc_connection_cancel(c);
}

}  // namespace xpctest

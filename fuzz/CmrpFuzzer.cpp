// Input: a count of outstanding requests (id, send time each), a receive time,
// then datagrams (length, bytes). The datagrams go through a datagram socket pair
// into the poller's receive path; what it accepts is matched on one input.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/ByteReader.h"
#include "transport/PollingManagerBase.h"
#include "transport/SyncInput.h"
#include "transport/SynchroPacketsManager.h"

namespace {

class CIgnoringObserver : public SynchroPacketsManagerObserver {
 public:
  void onSynchroInputError(uint16_t, int32_t) override {}
  void onSynchroInputDisconnected(uint16_t) override {}
  void onSynchroPacketReady(uint16_t, uint64_t, const uint64_t&, const uint64_t&) override {}
};

// Hands what the poller receives to the input, as the manager does.
class CToInput : public IPollingManager::IObserver {
 public:
  explicit CToInput(CSyncInput& input) : m_Input(input) {}
  void OnDescriptorClosed(uint16_t) override {}
  void OnDescriptorError(uint16_t, int) override {}
  void OnPacketReceived(uint16_t, std::unique_ptr<CSyncPacket>& packet) override { m_Input.AddReceived(std::move(packet)); }

 private:
  CSyncInput& m_Input;
};

// The receive path alone, without a thread of its own waiting on the descriptor.
class CDirectPoller final : public CPollingManagerBase {
 public:
  using CPollingManagerBase::CPollingManagerBase;

 private:
  bool Watch(uint16_t) override { return true; }
  bool Unwatch(uint16_t) override { return true; }
};

struct SRig {
  CIgnoringObserver observer;
  CSynchroPacketsManager manager{&observer};
  CSyncInput input{0, "127.0.0.1", "127.0.0.1", 0, 9, 1, 12, "fuzz"};
  CToInput toInput{input};
  CDirectPoller poller{&toInput};
  int pair[2] = {-1, -1};
  SRig() { socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SRig rig;
  base::CByteReader r(data, size);
  const unsigned requests = r.U8() % 16;
  for (unsigned i = 0; i < requests && r.ok(); ++i) {
    auto request = std::make_unique<CSyncRequest>(1, r.U8());
    request->m_SendTime = r.U32LE() * 1000ull;
    rig.input.StoreRequest(std::move(request));
  }
  const uint64_t receiveTime = r.U32LE() * 1000ull;
  // An empty datagram or an error stopped the previous input's reading.
  rig.poller.AddDescriptor(static_cast<uint16_t>(rig.pair[0]));
  for (int i = 0; i < 64 && r.left() > 0; ++i) {
    size_t length = r.U8() % 40;
    if (length > r.left()) length = r.left();
    send(rig.pair[1], r.Take(length), length, 0);
  }
  rig.poller.OnDataAvailable(static_cast<uint16_t>(rig.pair[0]), receiveTime);
  rig.manager.onClientDataReceive(rig.input);
  // Leave nothing behind for the next input.
  uint8_t sink[64];
  while (recv(rig.pair[0], sink, sizeof sink, 0) >= 0) {
  }
  rig.input.TakeReceived();
  for (unsigned id = 0; id < 256; ++id) rig.input.DropRequest(id);
  return 0;
}

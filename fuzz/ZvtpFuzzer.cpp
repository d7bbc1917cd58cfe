// Input: records of [step byte][length, 2 bytes LE][datagram]. Each datagram is
// read message by message with every parser, then fed to the receive logic; the
// step byte's low bit ends a receive round, its other bits advance the clock (ms).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/ByteReader.h"
#include "tests/transport/ZvtpCraft.h"
#include "transport/ZvtpMessages.h"
#include "transport/ZvtpReceiverCore.h"

namespace {

class Host : public CZvtpReceiverCore::IHost {
 public:
  void ZvtpUnknownCodec() override {}
  void ZvtpAccepted(uint32_t, const zvtp::SAccept&) override {}
  void ZvtpSendAcceptReply() override {}
};

void ReadEveryWay(const uint8_t* data, size_t size, const zvtp::SWidths& widths) {
  zvtp::CMessageReader reader(data, size);
  zvtp::SMessage m;
  while (reader.Next(widths.packetSequence, &m)) {
    zvtp::SAccept accept;
    zvtp::SStreamSession session;
    zvtp::SHead head;
    zvtp::STail tail;
    uint16_t id;
    std::vector<zvtp::SFrameFlag> flags;
    std::vector<zvtp::SRun> runs;
    zvtp::ParseAccept(m, &accept);
    zvtp::ParseStreamSession(m, widths.packetSequence, &session);
    if (zvtp::ParseHead(m, widths, &head) && head.dataSize) (void)head.data[head.dataSize - 1];
    if (zvtp::ParseTail(m, widths.fragmentSequence, &tail) && tail.dataSize) (void)tail.data[tail.dataSize - 1];
    zvtp::ParseFrameFlags(m, widths.frameNumber, &id, &flags);
    zvtp::ParseRuns(m, widths.packetSequence, &id, &runs);
    zvtp::ParseRequestIds(m);
    zvtp::ParseValues(m, widths.frameNumber);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SUDPReceiverConfig config = zvtp_craft::ConfigForLatency(100);
  Host host;
  std::atomic<bool> accepted{false};
  CZvtpReceiverCore core("ZVTP:UDPReceiver", config, &host, &accepted, 0);
  zvtp::CDatagramWriter control;
  std::vector<CFrameReassembler::Handover> audio, video;
  int64_t nowNs = 0;

  base::CByteReader records(data, size);
  while (records.left() >= 3) {
    const uint8_t step = records.U8();
    const size_t length = std::min<size_t>(records.U16LE(), records.left());
    const uint8_t* datagram = records.Take(length);
    // The receiver reads at most this much of a datagram.
    const size_t used = std::min(length, zvtp::kMaxDatagram);
    nowNs += int64_t(step >> 1) * 1000000;
    ReadEveryWay(datagram, used, core.Widths());
    core.ParseDatagram(datagram, used, nowNs);
    if (step & 1) {
      core.OutputFrames(nowNs);
      core.BuildControl(control, nowNs);
      core.AgeOut(nowNs);
      core.TakeReady(&audio, &video);
      for (const auto& h : video)
        if (h.frame->payload->size() != h.frame->frameSize) __builtin_trap();
      audio.clear();
      video.clear();
    }
  }
  return 0;
}

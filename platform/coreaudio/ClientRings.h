#pragma once
// Audio between the audio host and one IO procedure of a client process, in
// shared memory: a sealed memfd the host makes and passes once (with its answer
// to "start"), holding two single-producer, single-consumer rings of IO cycles.
//   to client: the host's cycles; an input device's frames, or the sample time an
//              output procedure is to fill next;
//   to host:   an output procedure's frames with the sample time they are for.
// Indices run free on 64 bits. Each side keeps the index it owns to itself, only
// publishes it, and clamps what it reads of the other's: the memory is shared
// with a process we do not trust. Nothing here allocates, locks or blocks the host.
#include <atomic>
#include <memory>

#include "platform/coreaudio/AudioServerPlugIn.h"

namespace audiohost {

constexpr UInt32 kCycleFrames = 512;  // interleaved stereo frames of one cycle
constexpr UInt32 kRingSlots = 16;

struct SCycle {
  Float64 sampleTime;
  UInt64 hostTime;
  UInt32 flags;
  UInt32 frames;
  Float32 data[kCycleFrames * 2];
};

struct SRing {
  alignas(64) std::atomic<UInt64> written;
  alignas(64) std::atomic<UInt64> read;
  SCycle slots[kRingSlots];
};

struct SSharedRings {
  SRing toClient;
  SRing toHost;
  alignas(64) std::atomic<UInt32> signal;  // counts the host's wakes of the client (a futex word)
};
static_assert(std::atomic<UInt64>::is_always_lock_free && std::atomic<UInt32>::is_always_lock_free,
              "indices in shared memory must be lock-free");

// The memory of one client's rings; unmapped and closed when it goes.
class CClientRings {
 public:
  // The host's: a new sealed memfd; null when none can be made.
  static std::unique_ptr<CClientRings> Create();
  // The client's: maps a received memfd (taking it over); null unless it is sealed
  // and of the rings' size.
  static std::unique_ptr<CClientRings> Map(int fd);
  ~CClientRings();
  CClientRings(const CClientRings&) = delete;
  CClientRings& operator=(const CClientRings&) = delete;

  int Descriptor() const { return m_Fd; }
  SRing& ToClient() { return m_Shared->toClient; }
  SRing& ToHost() { return m_Shared->toHost; }

  // Wakes the client's waiter after the host published; never blocks.
  void Wake();
  // The number of wakes so far; Wait returns once it differs from `seen` (or spuriously).
  UInt32 Wakes() const { return m_Shared->signal.load(std::memory_order_acquire); }
  void Wait(UInt32 seen);

 private:
  CClientRings(int fd, SSharedRings* shared) : m_Fd(fd), m_Shared(shared) {}
  const int m_Fd;
  SSharedRings* const m_Shared;
};

// The producing side of one ring.
class CRingWriter {
 public:
  explicit CRingWriter(SRing& ring) : m_Ring(ring) {}
  // The next slot to fill, or null while the reader is a whole ring behind (or
  // publishes an index that cannot be).
  SCycle* Next();
  void Publish() { m_Ring.written.store(++m_Written, std::memory_order_release); }

 private:
  SRing& m_Ring;
  UInt64 m_Written = 0;
};

// A cycle as read from the ring, checked.
struct SCycleTime {
  Float64 sampleTime;
  UInt64 hostTime;
  UInt32 flags;
  UInt32 frames;  // at most kCycleFrames
};

// The consuming side of one ring.
class CRingReader {
 public:
  explicit CRingReader(SRing& ring) : m_Ring(ring) {}
  // The frames of the oldest unread cycle, its time in *time; null when there is
  // none (or the writer publishes an index that cannot be).
  const Float32* Peek(SCycleTime* time);
  void Pop() { m_Ring.read.store(++m_Read, std::memory_order_release); }

 private:
  SRing& m_Ring;
  UInt64 m_Read = 0;
};

}  // namespace audiohost

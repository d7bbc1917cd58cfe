// The rings between the audio host and a client's IO procedure: cycles cross
// bit-exact through a second mapping, a full ring refuses, what the peer publishes
// is clamped, only sealed memory of the rings' size is mapped, and a wake ends a wait.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/coreaudio/ClientRings.h"
#include "platform/iosurface/SealedMemory.h"

namespace {

using namespace audiohost;

// Unique for each cycle and sample index, so a slot that is misplaced or stale reads as a
// mismatch.
Float32 Sample(UInt64 cycle, UInt32 i) { return static_cast<Float32>(cycle) + static_cast<Float32>(i) / 4096.0f; }

TEST(ClientRings, CyclesCrossBitExactAcrossTheWrap) {
  std::unique_ptr<CClientRings> host = CClientRings::Create();
  ASSERT_TRUE(host);
  // The client maps a duplicate of the host's descriptor, so the same memory is seen through a
  // second mapping.
  std::unique_ptr<CClientRings> client = CClientRings::Map(dup(host->Descriptor()));
  ASSERT_TRUE(client);
  // The writer works on the host's mapping and the reader on the client's, both on the ToClient
  // ring.
  CRingWriter writer(host->ToClient());
  CRingReader reader(client->ToClient());
  UInt64 written = 0, read = 0;
  // Goes on until the reader has passed three full wraps, plus 5 cycles.
  while (read < 3 * kRingSlots + 5) {
    for (int i = 0; i < 3; ++i, ++written) {  // three in, then two out: the ring fills and wraps
      SCycle* slot = writer.Next();
      // When the ring is full, the batch stops early. The break skips ++written, so written counts
      // only published cycles.
      if (!slot) break;
      *slot = {};
      slot->sampleTime = static_cast<Float64>(written * kCycleFrames);
      slot->hostTime = written;
      slot->flags = 3;
      slot->frames = kCycleFrames;
      for (UInt32 s = 0; s < kCycleFrames * 2; ++s) slot->data[s] = Sample(written, s);
      writer.Publish();
    }
    // Reading two cycles per round against three written fills the ring, after which writes are
    // refused until reads make room.
    for (int i = 0; i < 2; ++i, ++read) {
      SCycleTime time;
      const Float32* data = reader.Peek(&time);
      ASSERT_NE(data, nullptr) << "cycle " << read;
      EXPECT_EQ(time.sampleTime, static_cast<Float64>(read * kCycleFrames));
      EXPECT_EQ(time.hostTime, read);
      EXPECT_EQ(time.flags, 3u);
      ASSERT_EQ(time.frames, kCycleFrames);
      for (UInt32 s = 0; s < kCycleFrames * 2; ++s) ASSERT_EQ(data[s], Sample(read, s)) << "cycle " << read;
      reader.Pop();
    }
  }
}

TEST(ClientRings, AFullRingRefusesItsWriterUntilTheReaderTakes) {
  std::unique_ptr<CClientRings> rings = CClientRings::Create();
  ASSERT_TRUE(rings);
  // The writer and the reader share one mapping of the ToHost ring.
  CRingWriter writer(rings->ToHost());
  CRingReader reader(rings->ToHost());
  for (UInt32 i = 0; i < kRingSlots; ++i) {
    // kRingSlots publishes fill the ring, and the next Next is refused.
    ASSERT_NE(writer.Next(), nullptr);
    writer.Publish();
  }
  EXPECT_EQ(writer.Next(), nullptr);
  SCycleTime time;
  ASSERT_NE(reader.Peek(&time), nullptr);
  reader.Pop();
  // One pop frees one slot.
  EXPECT_NE(writer.Next(), nullptr);
}

// What the other process may write into the shared memory.
struct SHostileCase {
  const char* name;
  // Writes raw fields of the shared ring, as the other process could.
  std::function<void(SRing&)> scribble;
  bool writerRefused;
  bool readerSeesNothing;
  UInt32 frames;  // of the cycle read, when one is
};

TEST(ClientRings, WhatThePeerPublishesIsClamped) {
  // A read index past written refuses the writer and shows the reader nothing. A written index
  // more than a ring ahead only blinds the reader. An oversized frame count reads as kCycleFrames.
  const SHostileCase cases[] = {
      {"read index ahead of what was written", [](SRing& r) { r.read = 5; }, true, true, 0},
      {"read index at the end of its range", [](SRing& r) { r.read = ~UInt64{0}; }, true, true, 0},
      {"written more than a ring ahead", [](SRing& r) { r.written = kRingSlots + 1; }, false, true, 0},
      {"written at the end of its range", [](SRing& r) { r.written = ~UInt64{0}; }, false, true, 0},
      {"frame count beyond a cycle",
       [](SRing& r) {
         r.slots[0].frames = 0xFFFFFFFFu;
         r.written = 1;
       },
       false, false, kCycleFrames},
  };
  for (const SHostileCase& c : cases) {
    std::unique_ptr<CClientRings> rings = CClientRings::Create();
    ASSERT_TRUE(rings);
    // The fields are changed before the writer and reader attach, so both start from the altered
    // indices.
    c.scribble(rings->ToClient());
    CRingWriter writer(rings->ToClient());
    CRingReader reader(rings->ToClient());
    EXPECT_EQ(writer.Next() == nullptr, c.writerRefused) << c.name;
    SCycleTime time{};
    const Float32* data = reader.Peek(&time);
    EXPECT_EQ(data == nullptr, c.readerSeesNothing) << c.name;
    if (data) { EXPECT_EQ(time.frames, c.frames) << c.name; }
  }
}

TEST(ClientRings, OnlySealedMemoryOfTheRingsSizeIsMapped) {
  struct SCase {
    const char* name;
    std::function<int()> make;
    bool mapped;
  };
  const SCase cases[] = {
      {"unsealed",
       [] {
         const int fd = memfd_create("loose", MFD_CLOEXEC);
         EXPECT_EQ(ftruncate(fd, sizeof(SSharedRings)), 0);
         return fd;
       },
       false},
      {"sealed, one page short",
       [] {
         void* map = nullptr;
         const int fd = iosurface::CreateSealedMemory("short", sizeof(SSharedRings) - 4096, &map);
         // Only the descriptor matters here, so the creator's own mapping is dropped.
         munmap(map, sizeof(SSharedRings) - 4096);
         return fd;
       },
       false},
      {"not memory at all", [] { return eventfd(0, EFD_CLOEXEC); }, false},
      {"the host's rings", [] { return dup(CClientRings::Create()->Descriptor()); }, true},
  };
  for (const SCase& c : cases) EXPECT_EQ(CClientRings::Map(c.make()) != nullptr, c.mapped) << c.name;
}

TEST(ClientRings, TheHostsWakeEndsAWait) {
  std::unique_ptr<CClientRings> host = CClientRings::Create();
  ASSERT_TRUE(host);
  std::unique_ptr<CClientRings> client = CClientRings::Map(dup(host->Descriptor()));
  ASSERT_TRUE(client);
  // Read before the thread starts, so a wake landing before Wait is still seen as a change.
  const UInt32 seen = client->Wakes();
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    while (client->Wakes() == seen) client->Wait(seen);
    woken = true;
  });
  host->Wake();
  waiter.join();
  EXPECT_TRUE(woken);
}

}  // namespace

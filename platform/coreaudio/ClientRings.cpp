/*
 * Creates or maps the shared memory that holds one client's two rings, and wakes and waits on the
 * futex counter that sits beside them. The host calls Create and passes Descriptor() to the
 * client, which calls Map; each side then wraps ToClient() and ToHost() in a CRingWriter or
 * CRingReader. Indices are free-running 64-bit counts and a slot is the index modulo kRingSlots.
 * Each side checks the index published by the other side before it uses it.
 */
#include "platform/coreaudio/ClientRings.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "platform/iosurface/SealedMemory.h"

namespace audiohost {

namespace {
// The timeout is null, so FUTEX_WAIT blocks until it is woken or interrupted, or returns at once
// if the word no longer holds `value`.
long Futex(std::atomic<UInt32>* word, int op, UInt32 value) {
  // Not FUTEX_PRIVATE: the word is shared with another process.
  return syscall(SYS_futex, reinterpret_cast<UInt32*>(word), op, value, nullptr, nullptr, 0);
}
}  // namespace

std::unique_ptr<CClientRings> CClientRings::Create() {
  void* map = nullptr;
  const int fd = iosurface::CreateSealedMemory("AudioRings", sizeof(SSharedRings), &map);
  if (fd < 0) return nullptr;
  // Only the host constructs the struct (with zeroed atomics) in the new mapping; Map uses
  // whatever the host built.
  return std::unique_ptr<CClientRings>(new CClientRings(fd, new (map) SSharedRings()));
}

std::unique_ptr<CClientRings> CClientRings::Map(int fd) {
  void* map = MAP_FAILED;
  // The mapping is made only when the sealed size equals the struct, so every field this code
  // touches lies inside the file.
  if (iosurface::SealedSize(fd) == sizeof(SSharedRings))
    map = mmap(nullptr, sizeof(SSharedRings), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    // Map owns the descriptor on every path, so it is closed on failure too.
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<CClientRings>(new CClientRings(fd, static_cast<SSharedRings*>(map)));
}

CClientRings::~CClientRings() {
  munmap(m_Shared, sizeof(SSharedRings));
  close(m_Fd);
}

void CClientRings::Wake() {
  // The count is raised before the wake. A waiter that read 7 through Wakes() just before this
  // call then calls Wait(7); the kernel sees 8 and returns at once, so that wake is not lost.
  m_Shared->signal.fetch_add(1, std::memory_order_release);
  Futex(&m_Shared->signal, FUTEX_WAKE, INT_MAX);
}

void CClientRings::Wait(UInt32 seen) { Futex(&m_Shared->signal, FUTEX_WAIT, seen); }

SCycle* CRingWriter::Next() {
  const UInt64 read = m_Ring.read.load(std::memory_order_acquire);
  // For example, with read 3 and written 19, the difference is 16 and the ring is full. A read
  // index ahead of our own count cannot come from a correct reader, so it also gives null.
  if (read > m_Written || m_Written - read >= kRingSlots) return nullptr;
  return &m_Ring.slots[m_Written % kRingSlots];
}

const Float32* CRingReader::Peek(SCycleTime* time) {
  const UInt64 written = m_Ring.written.load(std::memory_order_acquire);
  // An equal index means the ring is empty. With read 5 and written 22, the difference of 17 is
  // more than a ring holds, so it is rejected.
  if (written <= m_Read || written - m_Read > kRingSlots) return nullptr;
  const SCycle& slot = m_Ring.slots[m_Read % kRingSlots];
  const UInt32 frames = slot.frames;  // read once: the writer may change it under us
  *time = {slot.sampleTime, slot.hostTime, slot.flags, frames < kCycleFrames ? frames : kCycleFrames};
  return slot.data;
}

}  // namespace audiohost

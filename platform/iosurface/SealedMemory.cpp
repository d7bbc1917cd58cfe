/*
 * Makes and checks memfds sealed against size changes. The creator sizes and maps the memory
 * before sealing it, and a receiver learns the size only after confirming that both seals are
 * present.
 */
#include "platform/iosurface/SealedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace iosurface {

namespace {
constexpr unsigned kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW;
}

int CreateSealedMemory(const char* name, size_t size, void** map) {
  const int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  void* m = MAP_FAILED;
  // The size is set before sealing, since F_SEAL_GROW would then refuse it; the new bytes read as
  // zero.
  if (ftruncate(fd, static_cast<off_t>(size)) == 0) m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // F_SEAL_SEAL is added as well, so no further seals can be added. On any failure the mapping and
  // the memfd are undone and -1 is returned.
  if (m == MAP_FAILED || fcntl(fd, F_ADD_SEALS, kRequiredSeals | F_SEAL_SEAL) != 0) {
    if (m != MAP_FAILED) munmap(m, size);
    close(fd);
    return -1;
  }
  *map = m;
  return fd;
}

size_t SealedSize(int fd) {
  // Checked before mapping: a memory that could shrink would fault us later.
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (static_cast<unsigned>(seals) & kRequiredSeals) != kRequiredSeals) return 0;
  struct stat st {};
  // An empty memfd is refused the same way as an unsealed one.
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return 0;
  return static_cast<size_t>(st.st_size);
}

}  // namespace iosurface

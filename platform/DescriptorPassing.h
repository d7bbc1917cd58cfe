#pragma once
// Descriptors that travel with one packet of a unix socket (SCM_RIGHTS).
#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace platform {

constexpr size_t kMaxPassedDescriptors = 16;

// sendmsg(2) of one packet carrying `fds` (at most kMaxPassedDescriptors), EINTR
// retried; what sendmsg returns.
ssize_t SendWithDescriptors(int socket, const void* bytes, size_t size, const std::vector<int>& fds, int flags);

// recvmsg(2) of one packet into `buffer`, EINTR retried; the descriptors that came
// (close on exec) replace `fds`. What recvmsg returns; *msgFlags gets the packet's
// flags (MSG_TRUNC, MSG_CTRUNC).
ssize_t ReceiveWithDescriptors(int socket, void* buffer, size_t size, std::vector<int>& fds, int flags,
                               int* msgFlags);

}  // namespace platform

/*
 * Wraps sendmsg and recvmsg so that one data buffer travels with up to kMaxPassedDescriptors file
 * descriptors in a single SCM_RIGHTS control message. Both calls retry on EINTR. Received
 * descriptors arrive with close-on-exec set and replace the caller's vector.
 */
#include "platform/DescriptorPassing.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform {

ssize_t SendWithDescriptors(int socket, const void* bytes, size_t size, const std::vector<int>& fds, int flags) {
  // Rejected before anything is sent, because the control buffer on the stack has room for only
  // kMaxPassedDescriptors.
  if (fds.size() > kMaxPassedDescriptors) {
    errno = EINVAL;
    return -1;
  }
  iovec iov{const_cast<void*>(bytes), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)];
  // With no descriptors, the message carries no control data at all.
  if (!fds.empty()) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t sent;
  do sent = sendmsg(socket, &msg, flags);
  while (sent < 0 && errno == EINTR);
  return sent;
}

ssize_t ReceiveWithDescriptors(int socket, void* buffer, size_t size, std::vector<int>& fds, int flags,
                               int* msgFlags) {
  fds.clear();
  iovec iov{buffer, size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)];
  msg.msg_control = control;
  // The buffer has room for kMaxPassedDescriptors. When more are sent, the kernel truncates them
  // and reports MSG_CTRUNC through msgFlags.
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do n = recvmsg(socket, &msg, flags | MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  *msgFlags = n < 0 ? 0 : msg.msg_flags;
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // Count taken from the message length minus its header; for example, three descriptors give 12
    // bytes / 4 = 3.
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  return n;
}

}  // namespace platform

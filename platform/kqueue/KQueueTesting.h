#pragma once
// For tests: make EVFILT_PROC registrations made from now on watch the process by
// polling (once a second) instead of a pidfd, as on kernels without pidfd_open.
void KQueueForcePolledProcessWatch(bool polled);

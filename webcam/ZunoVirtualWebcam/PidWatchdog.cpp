#include "webcam/ZunoVirtualWebcam/PidWatchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cmioext/Log.h"
#include "platform/kqueue/KQueue.h"

namespace zuno_webcam {

WaitableThread::WaitableThread(std::function<void()> body)
    : m_Body(std::move(body)), m_Waiter(dispatch_group_create()) {}

WaitableThread::~WaitableThread() {
  if (!m_Thread.joinable()) return;
  // Released from its own body's end: the thread finishes alone.
  if (m_Thread.get_id() == std::this_thread::get_id())
    m_Thread.detach();
  else
    m_Thread.join();
}

void WaitableThread::start() {
  dispatch_group_enter(m_Waiter);
  m_Thread = std::thread([this]() { main(); });
}

void WaitableThread::main() {
  // The thread object may go while its body ends; what it needs after is copied.
  const std::function<void()> body = m_Body;
  const dispatch_group_t waiter = m_Waiter;
  body();
  dispatch_group_leave(waiter);
}

void WaitableThread::join() {
  if (m_Thread.get_id() != std::this_thread::get_id()) dispatch_group_wait(m_Waiter, DISPATCH_TIME_FOREVER);
}

PidWatchdog::PidWatchdog(int kq, int wakeRead, int wakeWrite, Notify notify, NotifyError notifyError)
    : m_Kqueue(kq),
      m_WakeRead(wakeRead),
      m_WakeWrite(wakeWrite),
      m_Notify(std::move(notify)),
      m_NotifyError(std::move(notifyError)),
      m_Semaphore(dispatch_semaphore_create(0)) {}

std::shared_ptr<PidWatchdog> PidWatchdog::init(Notify callback, NotifyError errorCallback) {
  const int kq = kqueue();
  if (kq == -1) {
    os_log("Error creating kqueue: %d", errno);
    return nullptr;
  }
  int wake[2] = {-1, -1};
  struct kevent change;
  if (::pipe2(wake, O_CLOEXEC) == 0) {
    EV_SET(&change, static_cast<uintptr_t>(wake[0]), EVFILT_READ, EV_ADD, 0, 0, nullptr);
    kevent(kq, &change, 1, nullptr, 0, nullptr);
  }
  std::shared_ptr<PidWatchdog> self(
      new PidWatchdog(kq, wake[0], wake[1], std::move(callback), std::move(errorCallback)));
  std::weak_ptr<PidWatchdog> weak = self;
  self->m_Thread = std::make_unique<WaitableThread>([weak]() { threadLoop(weak); });
  self->m_Thread->start();
  return self;
}

PidWatchdog::~PidWatchdog() {
  for (int fd : {m_Kqueue, m_WakeRead, m_WakeWrite})
    if (fd >= 0) ::close(fd);
}

void PidWatchdog::Stop() {
  if (m_Cancelled.exchange(true)) return;
  dispatch_semaphore_signal(m_Semaphore);
  if (m_WakeWrite >= 0) {
    const char byte = 0;
    (void)!::write(m_WakeWrite, &byte, 1);
  }
  m_Thread->join();
}

void PidWatchdog::threadLoop(const std::weak_ptr<PidWatchdog>& weak) {
  // The loop holds the watchdog while it polls; Stop ends it.
  std::shared_ptr<PidWatchdog> self = weak.lock();
  if (!self || !self->m_Thread) return;
  while (!self->m_Cancelled.load()) self->poll(1);
}

bool PidWatchdog::watch(int32_t pid) {
  {
    base::CLockGuard lock(m_Mutex);
    if (m_Pid != 0 && m_Pid != pid) return false;
  }
  if (initKqueue(pid)) return true;
  base::CLockGuard lock(m_Mutex);
  m_Pid = 0;
  return false;
}

bool PidWatchdog::initKqueue(int32_t pid) {
  {
    base::CLockGuard lock(m_Mutex);
    m_Pid = pid;
  }
  struct kevent change;
  EV_SET(&change, static_cast<uintptr_t>(static_cast<uint32_t>(pid)), EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0,
         nullptr);
  if (kevent(m_Kqueue, &change, 1, nullptr, 0, nullptr) == -1) {
    os_log("register filter: %d", errno);
    return false;
  }
  bool turnedOn = false;
  {
    base::CLockGuard lock(m_Mutex);
    turnedOn = !m_Run;
    m_Run = true;
  }
  // Only the start of a watch wakes the thread; a repeated watch leaves no count behind.
  if (turnedOn) dispatch_semaphore_signal(m_Semaphore);
  return true;
}

bool PidWatchdog::Running() {
  base::CLockGuard lock(m_Mutex);
  return m_Run;
}

void PidWatchdog::poll(int timeoutSeconds) {
  ++m_Passes;
  if (dispatch_semaphore_wait(m_Semaphore, DISPATCH_TIME_NOW) == 0) {
    // A count left from a watch whose exit came in the same pass must not end the
    // rest: sleep until a watch is really in force.
    while (!Running() && !m_Cancelled.load()) dispatch_semaphore_wait(m_Semaphore, DISPATCH_TIME_FOREVER);
  }
  if (m_Cancelled.load()) return;
  struct kevent event;
  const struct timespec timeout = {timeoutSeconds, 0};
  int n;
  do {
    n = kevent(m_Kqueue, nullptr, 0, &event, 1, &timeout);
  } while (n == -1 && errno == EINTR);
  if (n == 0) return;
  if (n > 0 && event.filter == EVFILT_READ) return;  // Stop's wake-up
  const long error = errno;
  {
    // Told and cleared as one step against watch(): a pid offered once the exit
    // has been told finds the watch free.
    base::CLockGuard lock(m_Mutex);
    if (n > 0) {
      if (m_Notify) m_Notify(event.data);
    } else {
      if (m_NotifyError) m_NotifyError();
      os_log("Error reading kevent: %ld", error);
    }
    m_Pid = 0;
    m_Run = false;
  }
  dispatch_semaphore_signal(m_Semaphore);
}

}  // namespace zuno_webcam

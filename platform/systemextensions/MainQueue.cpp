/*
 * Runs blocks on the application object's thread. It carries the first exception a block throws
 * out of the event loop to the caller of TakeQueueException.
 */
#include "platform/systemextensions/MainQueue.h"

#include <QCoreApplication>
#include <mutex>

namespace sysext {
namespace {

std::mutex g_Mutex;
std::exception_ptr g_Exception;

}  // namespace

QObject* MainQueue() { return QCoreApplication::instance(); }

void PostToQueue(QObject* queue, std::function<void()> block) {
  if (!queue) return;
  // A queued invoke of a functor posts it to the queue object's event loop; a null queue drops the
  // block.
  QMetaObject::invokeMethod(
      queue, [block = std::move(block)] { RunGuarded(block); }, Qt::QueuedConnection);
}

void RunGuarded(const std::function<void()>& block) {
  try {
    block();
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(g_Mutex);
      // The first one ends the loop; later ones would only hide it.
      if (!g_Exception) g_Exception = std::current_exception();
    }
    QCoreApplication::exit(1);
  }
}

std::exception_ptr TakeQueueException() {
  std::lock_guard<std::mutex> lock(g_Mutex);
  std::exception_ptr e = g_Exception;
  g_Exception = nullptr;
  return e;
}

}  // namespace sysext

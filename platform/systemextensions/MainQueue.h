#pragma once
// The main queue: blocks run on the thread of the application object (the Qt main
// thread). A block that throws ends the event loop; the program entry takes the
// exception after the loop and reports it as if it had left the loop itself.
#include <exception>
#include <functional>

class QObject;

namespace sysext {

// The application object; null before it exists.
QObject* MainQueue();
// Runs the block later on the queue object's thread.
void PostToQueue(QObject* queue, std::function<void()> block);
// Runs the block now, catching what it throws as above.
void RunGuarded(const std::function<void()>& block);
// The exception that ended the loop, once; null when none did.
std::exception_ptr TakeQueueException();

}  // namespace sysext

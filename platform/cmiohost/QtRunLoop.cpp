/*
 * Hooks the main run loop's descriptor to a Qt socket notifier, so its due timers and sources run
 * from Qt's event loop.
 */
#include "platform/cmiohost/QtRunLoop.h"

#include <QSocketNotifier>

#include "platform/cmiohost/RunLoop.h"

namespace cmiohost {

void AttachMainRunLoop(QObject* parent) {
  auto* notifier = new QSocketNotifier(MainRunLoopDescriptor(), QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated,
                   [] { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); });
}

}  // namespace cmiohost

#pragma once
// The main run loop under Qt: its due timers run from the Qt event loop of the
// thread that attaches it (the main thread).
class QObject;

namespace cmiohost {

// The notifier lives as a child of `parent`.
void AttachMainRunLoop(QObject* parent);

}  // namespace cmiohost

#pragma once
// Listener work of the CoreMediaIO back ends runs here, in the order it came: a
// back end may call listeners on a thread that cannot take calls to itself.
#include <functional>

namespace vdevice {

void PostNotification(std::function<void()> work);

}  // namespace vdevice

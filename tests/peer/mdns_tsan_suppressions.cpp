// libdbus (under avahi-client) takes its own locks in orders TSan reports as possible
// deadlocks; they are libdbus's own and outside what our code can order.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so.3\n"; }

// Qt's library is not built for the thread sanitizer: the mutexes that order its posted
// events and queued calls are invisible to it, so every argument handed from one thread
// to another through Qt's event queues looks like a race. Those reports are suppressed;
// what our own code shares goes through std::mutex and atomics, which it sees.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "race:QMetaCallEvent\n"
         "race:invokeMethod\n"
         "race:QMetaObject::activate\n"
         "race:QWaitCondition\n"
         "race:QCoreApplicationPrivate::sendPostedEvents\n"
         "race:QCoreApplication::postEvent\n"
         "race:QObjectPrivate::ConnectionData\n"
         "race:QMetaType::create\n"
         "race:QMetaType::destroy\n"
         // glibc serialises tzset with a lock of its own, also hidden from the sanitizer.
         "race:tzset_internal\n"
         "race:QEventDispatcherUNIX\n"
         "race:QThreadData\n"
         // OpenSSL frees its locks at exit, after threads whose end QThread::wait hides.
         "race:CRYPTO_THREAD_lock_free\n"
         // Allocations and copies Qt makes for queued calls (unsymbolised inside it).
         "called_from_lib:libQt5Core.so.5\n"
         // Texts the control client's socket code lets go of last, inside it.
         "called_from_lib:libQt5Network.so.5\n";
}

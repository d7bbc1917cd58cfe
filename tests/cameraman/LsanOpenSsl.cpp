// QThread::wait returns once the thread has emitted finished(), before the thread has
// run its exit handlers; OpenSSL frees a thread's error state in one of them, so a
// test that ends right after may exit first and the leak checker sees that state.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libcrypto.so\n";
}

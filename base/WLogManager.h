#pragma once
// The process-wide log dispatcher. Every line goes, under one global mutex, to the
// one installed observer; with none installed lines vanish.
// Levels: 0 INFO, 1 WARNING, 2 ERROR, 3 DEBUG; other values reach the observer too.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <sstream>

namespace utils {

class CWLogManager {
 public:
  class IObserver {
   public:
    // One line of wide (UTF-32) characters, not terminated, without line end.
    virtual void Write(uint32_t level, const wchar_t* text, size_t length) = 0;
    virtual void Flush() = 0;

   protected:
    // Observers are never deleted through this interface.
    ~IObserver() = default;
  };

  // Installs the observer for this object's lifetime; only one at a time.
  explicit CWLogManager(IObserver* observer);
  ~CWLogManager();
  CWLogManager(const CWLogManager&) = delete;
  CWLogManager& operator=(const CWLogManager&) = delete;

  // UTF-8 text of `length` bytes. Callable from any thread.
  static void Write(uint32_t level, const char* text, size_t length);
};

}  // namespace utils

// Stream buffer that collects text and hands each completed line ("\r" or "\n" at the
// end of a write) to its line sink. The process's sink discards the lines.
class LogStream : public std::basic_stringbuf<char> {
 public:
  using LineSink = void (*)(const char* line);
  explicit LogStream(LineSink sink);

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type c) override;

 private:
  std::mutex m_Mutex;
  std::stringstream m_Line;
  LineSink m_Sink;
};

// Diagnostic traces of the socket layer; any thread may write to it.
extern std::ostream g_LogStream;

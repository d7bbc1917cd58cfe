#pragma once
// Positional message formatter: "%0%", "%1%", ... in a format text are filled by a
// chain of Arg calls, one per argument number, and the result read with Str.
// "%%" stands for one "%". Argument numbers run from 0 to 1023. A malformed format
// is kept as it was written.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <string>

class FmtTxt {
 public:
  explicit FmtTxt(const char* format);
  ~FmtTxt();
  FmtTxt(const FmtTxt&) = delete;
  FmtTxt& operator=(const FmtTxt&) = delete;

  // Fills the placeholders of the next argument number.
  FmtTxt& Arg(const char* text, size_t length);
  FmtTxt& Arg(const char* text);
  FmtTxt& Arg(const std::string& text);
  FmtTxt& Arg(uint32_t value);
  FmtTxt& Arg(int32_t value);
  FmtTxt& Arg(long value);  // int64_t here
  FmtTxt& Arg(long long value);
  FmtTxt& Arg(unsigned long value);
  // The other unsigned 64-bit type (quint64 here).
  FmtTxt& Arg(unsigned long long value);
  FmtTxt& Arg(double value);
  FmtTxt& Arg(bool value);
  FmtTxt& Arg(const void* value);

  // The finished text; every argument number must have been given.
  const std::string& Str();

 private:
  using ChunkList = std::list<std::string>;
  // The chunks opened by the placeholders of one argument number, in format order.
  using Places = std::list<ChunkList::iterator>;

  void Parse(const char* format);
  const char* ParseText(const char* p);
  static uint32_t ParseNumber(const char* begin, const char* end);
  template <typename T>
  FmtTxt& ArgValue(const T& value);

  ChunkList m_TxtChunks;
  std::deque<Places> m_ArgChunkTable;
};

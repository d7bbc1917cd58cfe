#pragma once
// A stream that discards everything: the receiver's protocol traces go here.
#include <ostream>
#include <streambuf>

class NullStream : public std::ostream {
 public:
  NullStream() : std::ostream(&m_Buffer) {}

 private:
  class NullBuffer : public std::streambuf {
   protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  };
  NullBuffer m_Buffer;
};

extern NullStream g_NullStream;

#pragma once
// Console lines of the decoders: "(INFO) [CORE] <message>\r\n" on standard
// output. Errors use WriteCoreErrorLine (transport/CoreErrorLine.h).
void WriteCoreInfoLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Names the calling thread; the system keeps the first 15 bytes.
void NameDecoderThread(const char* name);

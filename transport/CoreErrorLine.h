#pragma once
// One transport failure line on standard error: "(ERROR) [CORE] <message>\r\n".
// These never reach the log file.
void WriteCoreErrorLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

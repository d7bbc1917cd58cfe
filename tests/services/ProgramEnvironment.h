#pragma once
// What the services' code finds in the test program's own environment: its
// server's origin and the folder of the system programs it starts. The
// environment may change only before the program's first thread, and Qt's
// network threads live from the first request to the program's end, so each
// is set once, by the first call, and serves every test of the program; later
// calls give the next test a clean start instead.
#include <QString>

#include "tests/servers/TestServers.h"

namespace services_test {

// The program's one pair of test servers: the first call starts them and sets
// `variable` (the same in every call) to their HTTPS origin; each later call
// clears what the last test scripted and received.
test_servers::CTestServers& ProgramServers(const char* variable);

// The folder that ZUNO_PLATFORM_BIN names: the first call makes it, each later
// call empties it.
QString PlatformBin();

}  // namespace services_test

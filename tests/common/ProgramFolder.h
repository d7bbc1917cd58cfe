#pragma once
// The test program's own folder, made before its first thread (in a program
// that is no test, when first asked for). What the environment must name
// before the program knows what it will hold (its buses' sockets) lives there,
// and it is the TMPDIR of the program and of all it starts. It goes, with
// every process the program started, once the program ends, however it ends
// (ProgramKeeper.cpp).
#include <string>

namespace test_common {

const std::string& ProgramFolder();
// The sockets of the program's own system and session buses, which test
// programs name in their environment before their first thread: none of them
// reaches the machine's buses, nor has a session bus launched for it. Nothing
// answers there until a test starts a bus.
std::string ProgramSystemBus();
std::string ProgramSessionBus();
// A new folder in the program's folder, its name starting with `prefix`;
// empty when it cannot be made.
std::string NewFolder(const std::string& prefix);

}  // namespace test_common

#pragma once
// One DNS-SD announcement of the simulated source, and the line protocol that the
// announcer programs (avahi and python3-zeroconf) read on standard input:
//   add <name> <type> <port> <host> <address> <key=value>...   (fields tab-separated)
//   txt <name> <key=value>...
//   port <name> <port>
//   remove <name>
// Each answers "ok" or "error <text>" on one line, and "ready" once at start.
#include <cstdint>
#include <string>
#include <vector>

namespace peer {

struct SMdnsService {
  std::string name;
  std::string type;  // "_vl-cameraman._tcp"
  uint16_t port = 0;
  std::vector<std::string> txt;  // "key=value" items in order
  // Own host name and IPv4 address; empty: the announcer's own.
  std::string host;
  std::string address;
};

std::vector<std::string> SplitFields(const std::string& line);
std::string JoinFields(const std::vector<std::string>& fields);

}  // namespace peer

// The simulated source's announcer through avahi-daemon: reads the line protocol of
// mdns_service.h on standard input.
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/peer/mdns_avahi.h"

int main() {
  peer::CAvahiAnnouncer announcer;
  std::string error;
  if (!announcer.Start(&error)) {
    std::cout << "error " << error << std::endl;
    return 1;
  }
  // Sent only once the avahi client is running; the parent process waits for this line before it
  // sends any command.
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::vector<std::string> f = peer::SplitFields(line);
    bool ok = false;
    // Reset on every line, so a command that matches no branch below is answered with "error bad
    // command".
    error = "bad command";
    if (f[0] == "add" && f.size() >= 6) {
      // Fields are: name, type, port, host, address, then every remaining field as one TXT item. A
      // port that is not a number becomes 0 through atoi.
      peer::SMdnsService service{f[1], f[2], static_cast<uint16_t>(std::atoi(f[3].c_str())),
                                 std::vector<std::string>(f.begin() + 6, f.end()), f[4], f[5]};
      ok = announcer.Add(service, &error);
    } else if (f[0] == "txt" && f.size() >= 2) {
      ok = announcer.SetTxt(f[1], std::vector<std::string>(f.begin() + 2, f.end()), &error);
    } else if (f[0] == "port" && f.size() == 3) {
      ok = announcer.SetPort(f[1], static_cast<uint16_t>(std::atoi(f[2].c_str())), &error);
    } else if (f[0] == "remove" && f.size() == 2) {
      ok = announcer.Remove(f[1], &error);
    }
    // Each input line gets exactly one reply line, either ok or error followed by the reason.
    std::cout << (ok ? "ok" : "error " + error) << std::endl;
  }
  return 0;
}

#pragma once
// The TXT record the simulated source announces, and the one-line commands that
// change its facts while it runs:
//   state N      state bits (0x01 recording, 0x02 streaming, 0x08 studio mode, ...):
//                a camera's flags, a multi-camera application's "activity", a
//                broadcaster's "busy" (its streaming bit)
//   charge N     a camera's battery charge in percent
//   protocol N   a camera's webcam protocol version
#include <cstdint>
#include <string>
#include <vector>

namespace peer {

struct SSourceTxt {
  int kind = 0;  // index into kSourceKinds
  std::string name;
  bool locked = false;
  std::string serial;
  std::string firmware;
  uint32_t state = 0;
  int charge = -1;  // none announced
  int protocol = 2;

  std::vector<std::string> Items() const;
  // False, with the reason, for a command that is not one of the above.
  bool Apply(const std::string& command, std::string* error);
};

}  // namespace peer

/*
 * Turns a simulated source's facts into TXT items and changes those facts from one-line commands.
 * Items starts with the name under the kind's key and the password flag, then adds what each kind
 * announces. A camera (kind 0) gets its serial, firmware, protocol, an optional charge and one
 * item per set flag bit. Kind 1 gets its whole state as an activity number, and any other kind
 * gets busy from bit 0x02. Apply changes one field, and the next Items call shows the change.
 */
#include "tests/peer/SourceTxt.h"

#include <iomanip>
#include <sstream>

#include "tests/peer/SourceKinds.h"

namespace peer {

namespace {

// A camera's state bits, each announced under a key of its own.
const struct {
  uint32_t bit;
  const char* item;
} kCameraFlags[] = {
    {0x01, "recording=true"},  {0x02, "streaming=true"}, {0x04, "ndi_mode=true"},      {0x08, "studio_mode=2"},
    {0x10, "wireless_webcam_mode=true"}, {0x20, "uvc_mode=true"}, {0x40, "polyloom_mode=true"}, {0x80, "srt_mode=true"},
};

}  // namespace

std::vector<std::string> SSourceTxt::Items() const {
  std::vector<std::string> txt{std::string(kSourceKinds[kind].nameKey) + "=" + name,
                               locked ? "password_protected=true" : "password_protected=false"};
  switch (kind) {
    case 0:
      txt.insert(txt.end(), {"serial_number=" + serial, "fw_version=" + firmware,
                             "webcam_protocol_version=" + std::to_string(protocol)});
      // A charge of -1 means none, so no camera_charge item is announced.
      if (charge >= 0) txt.push_back("camera_charge=" + std::to_string(charge));
      // For example, state 0x03 adds recording=true and streaming=true. Bits above 0x80 have no
      // entry and add nothing for a camera.
      for (const auto& flag : kCameraFlags)
        if (state & flag.bit) txt.push_back(flag.item);
      break;
    case 1:
      txt.insert(txt.end(), {"polyloom_id=pl-1", "polyloom_os=Linux", "activity=" + std::to_string(state), "enc_type=1"});
      break;
    default:
      txt.insert(txt.end(), {"broadcaster_id=os-1", "broadcaster_os=Linux",
                             (state & 0x02) ? "busy=true" : "busy=false", "enc_type=1"});
      break;
  }
  return txt;
}

bool SSourceTxt::Apply(const std::string& command, std::string* error) {
  std::istringstream in(command);
  std::string word;
  long long value = -1;
  std::string rest;
  // Decimal, or hexadecimal with 0x.
  in >> word >> std::setbase(0) >> value;
  // The command is well formed only if the number parsed and nothing but whitespace follows it.
  // "state many" fails the number, and "state 2 x" fails because reading `rest` succeeds.
  const bool wellFormed = !in.fail() && !(in >> rest);
  // Allowed ranges are: state 0..0xFFFF, charge 0..100, protocol 0..99. An unknown word or an
  // out-of-range value falls to the error branch and leaves every field unchanged.
  if (wellFormed && word == "state" && value >= 0 && value <= 0xFFFF) state = static_cast<uint32_t>(value);
  else if (wellFormed && word == "charge" && value >= 0 && value <= 100) charge = static_cast<int>(value);
  else if (wellFormed && word == "protocol" && value >= 0 && value <= 99) protocol = static_cast<int>(value);
  else {
    *error = "bad command \"" + command + "\"";
    return false;
  }
  return true;
}

}  // namespace peer

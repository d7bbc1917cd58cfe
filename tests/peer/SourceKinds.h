#pragma once
// The three source kinds by the names the simulated source's and the probe's
// options use; a kind's index is its number in discovery and control.
#include <string>

namespace peer {

struct SSourceKind {
  const char* name;
  const char* serviceType;  // DNS-SD service type
  const char* nameKey;      // TXT key of the display name
};

constexpr SSourceKind kSourceKinds[] = {
    {"zuno", "_vl-cameraman._tcp", "camera_name"},
    {"polyloom", "_zuno-polyloom._tcp", "polyloom_name"},
    {"ostrel", "_quil-cameraman._tcp", "broadcaster_name"},
};
constexpr int kSourceKindCount = 3;

// The kind named `name`; -1 for none.
inline int SourceKindOf(const std::string& name) {
  for (int k = 0; k < kSourceKindCount; ++k)
    if (name == kSourceKinds[k].name) return k;
  return -1;
}

}  // namespace peer

#pragma once
// The bridge's log lines: INFO through the log manager.
#include <string>

#include "base/FmtTxt.h"
#include "base/WLogManager.h"

namespace vdevice {

inline void Log(FmtTxt& text) {
  const std::string& line = text.Str();
  utils::CWLogManager::Write(0, line.data(), line.size());
}
inline void Log(FmtTxt&& text) { Log(text); }

}  // namespace vdevice

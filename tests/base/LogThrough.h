#pragma once
// One line written through the installed log manager, as the product writes it.
#include <cstdint>
#include <string>

#include "base/WLogManager.h"

inline void Log(uint32_t level, const std::string& text) { utils::CWLogManager::Write(level, text.data(), text.size()); }

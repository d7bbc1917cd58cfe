#pragma once
// What a built plug-in library exports.
#include <string>
#include <vector>

// Names of the symbols the library defines in its dynamic symbol table.
std::vector<std::string> DefinedDynamicSymbols(const std::string& path);

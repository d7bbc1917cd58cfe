/*
 * Reads a 64-bit ELF file whole into memory and lists the names of the symbols defined in its
 * dynamic symbol tables. Headers, sections and symbols are read by casting into that byte buffer.
 * A missing file, or one too short for the header or its section table, yields an empty list.
 */
#include "tests/exports/ElfSymbols.h"

#include <elf.h>

#include <fstream>
#include <iterator>

std::vector<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  if (eh->e_shoff + size_t(eh->e_shnum) * sizeof(Elf64_Shdr) > file.size()) return names;
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strtab = sections[sections[i].sh_link];
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(file.data() + sections[i].sh_offset);
    for (size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Sym); ++k) {
      const int binding = ELF64_ST_BIND(syms[k].st_info);
      // Undefined entries are imports, and local bindings are not exported, so only global and
      // weak definitions are kept.
      if (syms[k].st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      names.emplace_back(file.data() + strtab.sh_offset + syms[k].st_name);
    }
  }
  return names;
}

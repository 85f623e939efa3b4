// Operating-system services the program needs, behind one narrow seam. Each
// platform provides its own implementation file (platform/linux/ here).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace piattaforma {

// Full path of the running executable; empty when it cannot be found.
std::filesystem::path percorso_eseguibile();

// Value of an environment variable; empty and `presente` false when unset.
std::string variabile_ambiente(const char* nome, bool* presente = nullptr);

// Prepares the console for UTF-8 output (nothing to do where it already is).
void console_utf8();

// std::fopen with a path of this platform's own kind (Windows paths are
// UTF-16 and go to _wfopen). The mode is fopen's; an "e" (close on exec)
// becomes Windows' "N", a file children do not inherit.
std::FILE* apri_file(const std::filesystem::path& percorso, const char* modo);

}  // namespace piattaforma

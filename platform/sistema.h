// Operating-system services the program needs, behind one narrow seam. Each
// platform provides its own implementation file (platform/linux/ here).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace piattaforma {

// Full path of the running executable; empty when it cannot be found.
std::filesystem::path percorso_eseguibile();

// Value of an environment variable; empty and `presente` false when unset.
std::string variabile_ambiente(const char* nome, bool* presente = nullptr);

// Prepares the console for UTF-8 output (nothing to do where it already is).
void console_utf8();

// Whether the operator's folder listings leave this entry out: a name that
// starts with a dot on Linux, the hidden or system attribute on Windows (an
// entry whose attributes cannot be read is shown).
bool voce_nascosta(const std::filesystem::path& voce);

// Whether the path is a symbolic link, or on Windows a junction or another
// mount point: a folder reached through one is not listed.
bool e_collegamento(const std::filesystem::path& percorso);

// Where a Python interpreter shipped with the program lives, relative to
// the program's folder: "python/bin/python3" on Linux, "python\python.exe"
// on Windows.
std::filesystem::path python_del_programma();

// The command of the system's Python, for when none is shipped: on Linux
// the first "python3" on PATH (its full path; the bare name when there is
// none); on Windows "python" when one is on the PATH, else the Python
// launcher with Python 3.13 ("py -3.13").
std::vector<std::string> python_di_sistema();

// std::fopen with a path of this platform's own kind (Windows paths are
// UTF-16 and go to _wfopen). The mode is fopen's; an "e" (close on exec)
// becomes Windows' "N", a file children do not inherit.
std::FILE* apri_file(const std::filesystem::path& percorso, const char* modo);

}  // namespace piattaforma

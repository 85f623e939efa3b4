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

// The command of the system's Python 3, for when none is shipped, looked up
// the way this system's users have it: the first "python3" on the PATH on Linux (its full path); on
// Windows the Python launcher ("py -3"), then "python.exe" on the PATH (not
// the Store's stand-in, which opens the Store instead of running anything),
// then the interpreters the registry's PythonCore keys name, newest first.
// Empty when there is none.
std::vector<std::string> python_di_sistema();

// The Python scripts we start speak UTF-8 on their pipes and in their files
// whatever the console's code page (on Windows it is not UTF-8, and a name
// with an accent would come back mangled or stop the script): PYTHONUTF8=1
// and PYTHONIOENCODING=utf-8 in the environment children inherit. Called
// once at start, before any thread.
void python_in_utf8();

// The logical processors this process may run on: those of its affinity
// (an operator who pins the recorder to some cores, or a container that
// gives it a share), not every processor the machine has. At least 1.
int processori_disponibili();

// A program's file name on this system: "ffprobe" here, "ffprobe.exe" on Windows.
std::filesystem::path nome_programma(const std::string& nome);

// Where Python 3 is had, for the operator told it is missing.
inline constexpr const char* pagina_python = "https://www.python.org/downloads/";

// std::fopen with a path of this platform's own kind (Windows paths are
// UTF-16 and go to _wfopen). The mode is fopen's; an "e" (close on exec)
// becomes Windows' "N", a file children do not inherit.
std::FILE* apri_file(const std::filesystem::path& percorso, const char* modo);

}  // namespace piattaforma

// Paths and the program's text. Every name the program holds is UTF-8; a
// Windows path is UTF-16, and there std::filesystem reads a narrow string
// in the C runtime's code page, never as UTF-8 ("è" would become "Ã¨", a
// second folder beside the right one). So every path made from the
// program's text goes through percorso_utf8, and every path turned back
// into text (shown, written in a record, handed to FFmpeg, to a script or
// to the page) through utf8. On Linux both are plain copies.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace piattaforma {

std::filesystem::path percorso_utf8(std::string_view testo);
std::string utf8(const std::filesystem::path& percorso);

// The program's arguments (without its own name) in UTF-8. On Windows they
// are read from the wide command line, whatever the C runtime's code page.
std::vector<std::string> argomenti_programma(int argc, char** argv);

}  // namespace piattaforma

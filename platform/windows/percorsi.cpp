/*
 * Converts paths and the command line between the UTF-16 of Windows and the UTF-8 strings used by
 * the callers.
 */
#include "platform/percorsi.h"

#include "platform/windows/testo.h"

#include <shellapi.h>

namespace piattaforma {

std::filesystem::path percorso_utf8(std::string_view testo) {
    return std::filesystem::path(win::largo(std::string(testo)));
}

std::string utf8(const std::filesystem::path& percorso) { return win::stretto(percorso.native()); }

std::vector<std::string> argomenti_programma(int argc, char** argv) {
    int n = 0;
    wchar_t** larghi = CommandLineToArgvW(GetCommandLineW(), &n);
    // argv has already been through the ANSI code page and can have lost characters, so it serves
    // only when the split fails. Both ways skip the program's name.
    if (!larghi) return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
    std::vector<std::string> r;
    for (int i = 1; i < n; ++i) r.push_back(win::stretto(larghi[i]));
    LocalFree(larghi);
    return r;
}

}  // namespace piattaforma

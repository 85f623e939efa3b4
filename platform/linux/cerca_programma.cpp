/*
 * Walks the folders of PATH from left to right and returns the first candidate that access(2)
 * reports as executable for this process, so the order of PATH decides between two programs of the
 * same name.
 */
#include "platform/linux/cerca_programma.h"

#include <unistd.h>

#include <filesystem>

#include "platform/sistema.h"

namespace piattaforma {

std::string trova_su_path(const std::string& nome) {
    const std::string path = variabile_ambiente("PATH");
    size_t inizio = 0;
    while (inizio <= path.size()) {
        size_t fine = path.find(':', inizio);
        if (fine == std::string::npos) fine = path.size();
        const std::string cartella = path.substr(inizio, fine - inizio);
        // An empty entry, as in "/bin::/usr/bin", is skipped and not taken as the current folder.
        if (!cartella.empty()) {
            const std::string candidato = (std::filesystem::path(cartella) / nome).string();
            if (access(candidato.c_str(), X_OK) == 0) return candidato;
        }
        inizio = fine + 1;
    }
    return {};
}

}  // namespace piattaforma

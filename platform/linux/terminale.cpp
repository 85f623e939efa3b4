// Terminal emulators are tried in a fixed order, each with the options that
// keep its process alive until its window closes: several of them otherwise
// hand the window to a shared server and end at once, and a window that could
// not be followed would look closed the moment it opened.
#include "platform/terminale.h"

#include <unistd.h>

#include <filesystem>

#include "platform/sistema.h"

namespace piattaforma {

namespace {

std::string trova_su_path(const std::string& nome) {
    const std::string path = variabile_ambiente("PATH");
    size_t inizio = 0;
    while (inizio <= path.size()) {
        size_t fine = path.find(':', inizio);
        if (fine == std::string::npos) fine = path.size();
        const std::string cartella = path.substr(inizio, fine - inizio);
        if (!cartella.empty()) {
            const std::string candidato = (std::filesystem::path(cartella) / nome).string();
            if (access(candidato.c_str(), X_OK) == 0) return candidato;
        }
        inizio = fine + 1;
    }
    return {};
}

struct Terminale {
    const char* nome;
    std::vector<std::string> opzioni;  // between the program and the command
};

}  // namespace

std::vector<std::string> comando_in_finestra(const std::vector<std::string>& comando) {
    if (variabile_ambiente("DISPLAY").empty() && variabile_ambiente("WAYLAND_DISPLAY").empty()) return {};
    static const Terminale terminali[] = {
        {"gnome-terminal", {"--wait", "--"}},
        {"konsole", {"--nofork", "-e"}},
        {"xfce4-terminal", {"--disable-server", "-x"}},
        {"xterm", {"-e"}},
    };
    for (const Terminale& t : terminali) {
        const std::string percorso = trova_su_path(t.nome);
        if (percorso.empty()) continue;
        std::vector<std::string> risultato{percorso};
        risultato.insert(risultato.end(), t.opzioni.begin(), t.opzioni.end());
        risultato.insert(risultato.end(), comando.begin(), comando.end());
        return risultato;
    }
    return {};
}

}  // namespace piattaforma

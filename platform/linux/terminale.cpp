// Terminal emulators are tried in a fixed order, each with the options that
// keep its process alive until its window closes: several of them otherwise
// hand the window to a shared server and end at once, and a window that could
// not be followed would look closed the moment it opened.
#include "platform/terminale.h"

#include <unistd.h>

#include <filesystem>

#include "common/testo.h"
#include "platform/linux/cerca_programma.h"
#include "platform/sistema.h"

namespace piattaforma {

namespace {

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

std::string parola_terminale(const std::string& testo) { return parola_shell(testo); }

}  // namespace piattaforma

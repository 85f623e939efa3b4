#include "common/cartelle.h"

#include <system_error>

#include "platform/percorsi.h"
#include "platform/sistema.h"

std::filesystem::path cartella_programma() {
    return piattaforma::percorso_eseguibile().parent_path();
}

std::filesystem::path cartella_utente() {
    bool presente = false;
    std::string base = piattaforma::variabile_ambiente("USERPROFILE", &presente);
    // An empty variable counts as unset: "" + "Pelagora" would be a folder
    // relative to wherever the program happens to be started.
    if (!presente || base.empty()) base = piattaforma::variabile_ambiente("HOME", &presente);
    if (!presente || base.empty()) return ".";
    std::filesystem::path p = piattaforma::percorso_utf8(base) / "Pelagora";
    std::error_code ec;
    std::filesystem::create_directories(p, ec);  // failures show up when files inside are used
    return p;
}

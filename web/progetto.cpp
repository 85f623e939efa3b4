/*
 * Launches the external script that builds the editing project, then learns its outcome by
 * polling. A start leaves the process handle, the folder and the in-progress state in the host
 * state; a later check weighs whether that process has ended against what progetto.json holds.
 * Once a check settles on done or failed, further checks return at once.
 */
#include "web/progetto.h"

#include <system_error>

#include "common/json.h"
#include "devices/script.h"
#include "platform/percorsi.h"
#include "web/host.h"

namespace fs = std::filesystem;

void avvia_progetto(StatoInterfaccia& s, const fs::path& cartella) {
    // The earlier window, if any, is left alone: only our hold on it goes.
    s.progetto_finestra.abbandona();
    s.progetto_finestra = piattaforma::Processo();
    std::error_code ec;
    fs::remove(cartella / "progetto.json", ec);
    s.progetto_cartella = cartella;
    std::string errore;
    if (avvia_script("progetto_da_registratore.py", {piattaforma::utf8(cartella), "--atem", "--dal-registratore"},
                     errore, &s.progetto_finestra, s.programma, cartella / "progetto_da_registratore.log",
                     &s.progetto_in_finestra)) {
        s.progetto_stato = progetto_in_corso;
        s.progetto = s.progetto_in_finestra
                         ? "Resolve project being built in the window that opened; Resolve is launched if it "
                           "is closed"
                         : "Resolve project being built in the background, its progress in "
                           "progetto_da_registratore.log in the recording folder; Resolve is launched if it is "
                           "closed";
    } else {
        s.progetto_stato = progetto_fallito;
        s.progetto = "Resolve project not built: " + errore;
    }
}

void controlla_progetto(StatoInterfaccia& s) {
    if (s.progetto_stato != progetto_in_corso) return;
    // Asked before the file is read: if the builder has ended by now, the read below sees all it
    // wrote. In the opposite order, a result written between the two steps would be reported as
    // missing.
    const bool finita = s.progetto_finestra.terminato();
    const std::string risultato = leggi_json(s.progetto_cartella / "progetto.json");
    const std::string ok = valore_json(risultato, "ok");
    // A file caught half written by a builder that still runs is read again
    // at the next check, so a cut message is never shown as its result.
    const size_t ultimo = risultato.find_last_not_of(" \t\r\n");
    // A file cut at {"ok":true,"testo":"Pro ends in a letter, so it waits while the builder runs;
    // once the builder has ended it is taken as it stands.
    const bool intero = ultimo != std::string::npos && risultato[ultimo] == '}';
    if (!ok.empty() && (intero || finita)) {
        s.progetto_stato = ok == "true" ? progetto_fatto : progetto_fallito;
        s.progetto = valore_json(risultato, "testo");
        // Keeps the failure below from replacing the result of a builder that has already ended.
        return;
    }
    if (finita) {
        s.progetto_stato = progetto_fallito;
        s.progetto = s.progetto_in_finestra
                         ? "Resolve project not built: the window closed without reporting the result"
                         : "Resolve project not built: the builder ended without reporting the result (see "
                           "progetto_da_registratore.log in the recording folder)";
    }
}

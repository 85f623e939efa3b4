// Linux has no per-process "system required" state: the equivalent is a
// systemd-logind inhibitor lock on "sleep" and "idle". We hold one by running
// `systemd-inhibit ... cat` with a pipe on cat's standard input: closing the
// pipe ends cat and releases the lock, and if the recorder dies the pipe
// closes by itself, so a crash can never leave the machine unable to sleep.
// Where there is no logind (no system bus, as in containers) systemd-inhibit
// ends at once and nothing is held; its complaint is discarded.
#include "platform/veglia.h"

namespace piattaforma {

bool BloccoSospensione::prendi() {
    rilascia();
    AvvioProcesso avvio;
    avvio.argomenti = {"systemd-inhibit", "--what=sleep:idle",
                       "--who=Pelagora",  "--why=Recording in progress",
                       "--mode=block",    "cat"};
    avvio.ingresso = Flusso::pipe;
    avvio.uscita = Flusso::nullo;
    avvio.errori = Flusso::nullo;
    int errore_os = 0;
    return processo_.avvia(avvio, errore_os) == EsitoAvvio::avviato;
}

void BloccoSospensione::rilascia() {
    if (!processo_.attivo()) return;
    processo_.chiudi_ingresso();
    if (!processo_.attendi(1000)) processo_.termina();
}

}  // namespace piattaforma

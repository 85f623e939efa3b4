// On Linux the desktop's opener is xdg-open. It is only asked when it is
// installed and a graphical session is there to show the result (DISPLAY or
// WAYLAND_DISPLAY): on a headless machine it would fall back to a text-mode
// browser on our own terminal, which the console must keep for its lines.
#include "platform/apri.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/linux/cerca_programma.h"
#include "platform/processi.h"
#include "platform/sistema.h"

namespace piattaforma {

namespace {

constexpr int attesa_opener_ms = 3000;

}  // namespace

EsitoApertura apri_con_sistema(const std::string& bersaglio) {
    bool display = false, wayland = false;
    const std::string d = variabile_ambiente("DISPLAY", &display);
    const std::string w = variabile_ambiente("WAYLAND_DISPLAY", &wayland);
    if (d.empty() && w.empty()) return EsitoApertura::senza_desktop;
    const std::string opener = trova_su_path("xdg-open");
    if (opener.empty()) return EsitoApertura::senza_desktop;

    AvvioProcesso avvio;
    avvio.argomenti = {opener, bersaglio};
    avvio.ingresso = Flusso::nullo;
    avvio.uscita = Flusso::nullo;
    avvio.errori = Flusso::nullo;
    avvio.sessione_propria = true;
    Processo p;
    int errore_os = 0;
    if (p.avvia(avvio, errore_os) != EsitoAvvio::avviato) return EsitoApertura::fallito;
    // xdg-open hands over to the chosen program and ends; its exit code says
    // whether anything could open the target. One that is still busy after a
    // while has found a program.
    if (!p.attendi(attesa_opener_ms)) {
        p.abbandona();
        return EsitoApertura::aperto;
    }
    return p.codice_uscita() == 0 ? EsitoApertura::aperto : EsitoApertura::fallito;
}

}  // namespace piattaforma

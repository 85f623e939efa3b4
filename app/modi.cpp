#include "app/modi.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/console.h"
#include "capture/driver_predefinito.h"
#include "capture/porte.h"
#include "checks/prove.h"
#include "platform/blocco_cartella.h"
#include "platform/com.h"
#include "platform/percorsi.h"
#include "repair/ripara_cartella.h"
#include "tracks/libreria_ffmpeg.h"
#include "web/host.h"
#include "window/finestra.h"

namespace {

// The ports, then the encoder facts of the linked FFmpeg.
int elenco(const std::vector<Porta>& porte) {
    std::printf("DeckLink ports: %zu\n", porte.size());
    for (size_t i = 0; i < porte.size(); ++i)
        std::printf("  %2zu  %-30s %s %s\n", i + 1, porte[i].nome.c_str(),
                    porte[i].ingresso ? "input" : "output only", porte[i].connettori.c_str());
    std::printf("ffmpeg %s: DNxHD encoder %s\n", versione_ffmpeg().c_str(),
                encoder_dnxhd_presente() ? "present" : "MISSING");
    std::printf("ffmpeg built with: %s\n", configurazione_ffmpeg().c_str());
    return 0;
}

// The modes that talk to the capture card.
int modo_con_porte(ModoConsole modo, const Opzioni& o, const FormatoTraccia& formato) {
    if (!piattaforma::inizializza_com()) {
        std::printf("COM initialisation failed\n");
        return 1;
    }
    std::string avviso, scelta;
    const std::unique_ptr<DriverCattura> driver = crea_driver(avviso, &scelta);
    std::printf("%s\n", scelta.c_str());
    if (!avviso.empty()) std::printf("\xE2\x9A\xA0 %s\n", avviso.c_str());
    int codice = 1;
    {
        const std::vector<Porta> porte = elenca_porte(*driver);
        switch (modo) {
            case ModoConsole::anteprima:
                codice = anteprima_console(porte, o, formato);
                break;
            case ModoConsole::elenco:
                codice = elenco(porte);
                break;
            case ModoConsole::manca_cartella:
                std::printf("--cartella missing\n");
                codice = 2;
                break;
            default:
                codice = registrazione_console(porte, o, formato);
                break;
        }
    }  // every port's device is released here, before the driver goes
    piattaforma::termina_com();
    return codice;
}

// The drive and CPU checks for the folder given with "--cartella"; the exit
// code is the overall level.
int modo_controlli(const Opzioni& o, const FormatoTraccia& formato) {
    if (o.cartella.empty()) {
        std::printf("--cartella missing: the checks measure its drive\n");
        return 2;
    }
    // One writer thread and one encoder per track: a number beyond any
    // recording would only exhaust the machine.
    const long tracce = tracce_controlli(o);
    if (tracce < 1 || tracce > 1000) {
        std::printf("the checks need between 1 and 1000 tracks, not %ld\n", tracce);
        return 2;
    }
    // Zero seconds would judge a drive that was never written to.
    if (o.secondi_disco < 1 || o.secondi_disco > 86400) {
        std::printf("--secondi-disco: 1 to 86400 seconds\n");
        return 2;
    }
    try {
        return static_cast<int>(controlli_completi(o.cartella, static_cast<int>(tracce), formato,
                                                   static_cast<int>(o.secondi_disco)));
    } catch (const std::exception& e) {
        std::printf("the checks stopped: %s\n", e.what());
        return 2;
    }
}

// "--ripara": repairs the interrupted recording in the folder.
int modo_ripara(const std::string& cartella, int fps) {
    std::error_code ec;
    const std::filesystem::file_status stato = std::filesystem::status(piattaforma::percorso_utf8(cartella), ec);
    if (stato.type() == std::filesystem::file_type::not_found ||
        (!ec && stato.type() != std::filesystem::file_type::directory)) {
        std::printf("folder not found: %s\n", cartella.c_str());
        return 2;
    }
    if (ec) {
        std::printf("cannot read the folder %s: %s\n", cartella.c_str(), ec.message().c_str());
        return 2;
    }
    // A recording still writing into the folder (or another repair) holds
    // its lock: its files are live, not interrupted.
    piattaforma::BloccoCartella blocco;
    std::string errore;
    switch (blocco.prendi(piattaforma::percorso_utf8(cartella), errore)) {
        case piattaforma::EsitoBlocco::preso:
            break;
        case piattaforma::EsitoBlocco::occupata:
            std::printf(
                "the folder is busy: a recording or another repair is using it; nothing was touched\n");
            return 1;
        case piattaforma::EsitoBlocco::fallito:
            std::printf("⚠ %s: repairing without the folder's lock\n", errore.c_str());
            break;
    }
    int spostati = 0;
    const int riparate = ripara_cartella(piattaforma::percorso_utf8(cartella), fps, errore, &spostati);
    if (!errore.empty()) {
        std::printf("repair stopped by a file-system error: %s\n", errore.c_str());
        return 1;
    }
    if (riparate < 0) {
        std::printf(spostati > 0 ? "repair failed: the originals are in the \"interrotti\" folder\n"
                                 : "repair failed: nothing was moved\n");
        return 1;
    }
    std::printf(spostati > 0 ? "tracks repaired: %d, originals in the \"interrotti\" folder\n"
                             : "tracks repaired: %d, nothing was moved\n",
                riparate);
    return 0;
}

}  // namespace

int modo_interattivo(bool controllo, Apertura apertura) {
    // Whether this machine gets the window is known before anything else runs.
    std::printf("%s\n", riga_apertura(apertura == Apertura::finestra, apertura == Apertura::browser).c_str());
    std::fflush(stdout);
    return interfaccia(controllo, apertura);
}

int esegui_modo_console(const Opzioni& o, const FormatoTraccia& formato) {
    const ModoConsole modo = scegli_modo(o);
    switch (modo) {
        case ModoConsole::ripara:
            return modo_ripara(o.ripara, formato.fps);
        case ModoConsole::controlli:
            return modo_controlli(o, formato);
        default:
            return modo_con_porte(modo, o, formato);
    }
}

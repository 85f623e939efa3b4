#include "app/modi.h"

#include <cstdio>
#include <string>
#include <vector>

#include "capture/driver_predefinito.h"
#include "capture/porte.h"
#include "platform/com.h"
#include "tracks/libreria_ffmpeg.h"

namespace {

// A mode whose subsystem is not part of this build says so instead of
// pretending to run.
int non_disponibile(const char* modo) {
    std::printf("the %s mode is not available in this build\n", modo);
    return 1;
}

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
int modo_con_porte(ModoConsole modo, const Opzioni& o) {
    if (!piattaforma::inizializza_com()) {
        std::printf("COM initialisation failed\n");
        return 1;
    }
    std::string avviso;
    const std::unique_ptr<DriverCattura> driver = crea_driver(avviso);
    if (!avviso.empty()) std::printf("\xE2\x9A\xA0 %s\n", avviso.c_str());
    int codice = 1;
    {
        const std::vector<Porta> porte = elenca_porte(*driver);
        [[maybe_unused]] const IdModo modo_scheda = modo_decklink(o.modo);
        switch (modo) {
            case ModoConsole::anteprima:
                codice = non_disponibile("preview");
                break;
            case ModoConsole::elenco:
                codice = elenco(porte);
                break;
            case ModoConsole::manca_cartella:
                std::printf("--cartella missing\n");
                codice = 2;
                break;
            default:
                codice = non_disponibile("recording");
                break;
        }
    }  // every port's device is released here, before the driver goes
    piattaforma::termina_com();
    return codice;
}

}  // namespace

int modo_interattivo(bool, Apertura) { return non_disponibile("interactive"); }

int esegui_modo_console(const Opzioni& o, const FormatoTraccia&) {
    const ModoConsole modo = scegli_modo(o);
    switch (modo) {
        case ModoConsole::ripara:
            return non_disponibile("repair");
        case ModoConsole::controlli:
            return non_disponibile("checks");
        default:
            return modo_con_porte(modo, o);
    }
}

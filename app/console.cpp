#include "app/console.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "app/carico_cpu.h"
#include "capture/ingresso.h"
#include "capture/orologio.h"
#include "recording/registrazione.h"

#if __has_include("markers/marcatore.h")
#include "markers/marcatore.h"
#define PELAGORA_MARCATORI 1
#else
// Until the marker service is part of the build, the console recording keeps
// its place for it: no service, no typed markers, no page.
class Marcatore {};
#define PELAGORA_MARCATORI 0
#endif

namespace {

std::string minuscole_az(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Opened inputs, closed and deleted on every way out of a run.
struct IngressiAperti {
    std::vector<std::unique_ptr<Ingresso>> lista;
    ~IngressiAperti() {
        for (auto& i : lista) i->chiudi();
    }
    std::vector<Ingresso*> puntatori() const {
        std::vector<Ingresso*> p;
        for (const auto& i : lista) p.push_back(i.get());
        return p;
    }
};

}  // namespace

bool parola_di_arresto(const std::string& riga) {
    const size_t fine = riga.find_last_not_of(" \t\r");
    const std::string s = fine == std::string::npos ? std::string() : riga.substr(0, fine + 1);
    return s == "stop" || s == "fine" || s == "q";
}

bool porta_corrisponde(const Porta& porta, const std::string& voce) {
    return porta.ingresso && minuscole_az(porta.nome).find(minuscole_az(voce)) != std::string::npos;
}

int registrazione_console(const std::vector<Porta>& porte, const Opzioni& o, const FormatoTraccia& formato) {
    Orologio orologio(formato.fps);
    IngressiAperti ingressi;
    const IdModo modo = modo_decklink(o.modo);
    for (const std::string& voce : o.porte) {
        const Porta* trovata = nullptr;
        for (const Porta& p : porte) {
            if (porta_corrisponde(p, voce)) {
                trovata = &p;
                break;
            }
        }
        if (!trovata) {
            std::printf("input not found: %s\n", voce.c_str());
            return 1;
        }
        auto ingresso = std::make_unique<Ingresso>(trovata->dispositivo, trovata->nome, orologio);
        std::string errore;
        if (!ingresso->apri(modo, formato.canali_audio, errore) || !ingresso->avvia_flussi(errore)) {
            std::printf("%s\n", errore.c_str());
            ingresso->chiudi();
            return 1;
        }
        ingressi.lista.push_back(std::move(ingresso));
    }

    auto comandi = std::make_shared<Comandi>();
#if PELAGORA_MARCATORI
    // The recording installs its own frame source when it starts.
    comandi->marcatore = std::make_shared<Marcatore>("", formato.fps, [] { return int32_t{-1}; });
#endif
    {
        Registrazione registrazione(ingressi.puntatori(), orologio, comandi->marcatore.get());
        Registrazione::Parametri p;
        p.cartella = o.cartella;
        p.formato = formato;
        p.modo = o.modo;
        p.copie = static_cast<int32_t>(o.copie);
        p.atem = o.atem;
        p.hyperdeck = o.hyperdeck;
        p.forza = o.forza;
        std::string errore;
        if (!registrazione.avvia(p, errore)) {
            std::printf("%s\n", errore.c_str());
            return 1;
        }
#if PELAGORA_MARCATORI
        if (o.porta_marker > 0) {
            std::string errore_server;
            if (comandi->marcatore->ascolta(static_cast<int>(o.porta_marker), errore_server)) {
                std::printf("thumbnail page: http://localhost:%ld/; network markers: http://<this computer>:%ld/"
                            "marker?testo=…&colore=…\n",
                            o.porta_marker, o.porta_marker);
            } else {
                std::printf("⚠ %s: markers from the keyboard only\n", errore_server.c_str());
            }
        }
#endif
        std::printf("recording: Enter adds a marker, optionally preceded by text (\"red applause\"); type stop and "
                    "Enter to stop\n");
        std::fflush(stdout);

        const bool a_tempo = o.secondi > 0;
        std::thread([comandi, a_tempo] {
            try {
                std::string riga;
                while (std::getline(std::cin, riga)) {
                    if (!comandi->tastiera_attiva) return;
                    if (parola_di_arresto(riga)) {
                        comandi->fermare = true;
                        return;
                    }
#if PELAGORA_MARCATORI
                    if (comandi->marcatore) comandi->marcatore->da_tastiera(riga);
#endif
                }
                // End of the input: a timed recording runs to its time.
                if (!a_tempo) comandi->fermare = true;
            } catch (...) {
                comandi->fermare = true;
            }
        }).detach();

        const auto inizio = std::chrono::steady_clock::now();
        CaricoCpu cpu;
        cpu.campiona();
        if (!comandi->fermare) {
            for (long k = 1;; ++k) {
                if (a_tempo && k > o.secondi) break;
                std::this_thread::sleep_until(inizio + std::chrono::seconds(k));
                std::string riga(32, '\0');
                riga.resize(static_cast<size_t>(
                    std::snprintf(riga.data(), riga.size(), "%4ld s | CPU %3.0f%%", k, cpu.campiona())));
                for (const auto& i : ingressi.lista) {
                    riga += " | " + i->nome() + (i->segnale() ? " signal" : " NO SIGNAL");
                }
                riga += " | dropped " + std::to_string(registrazione.persi_totali()) + "\n";
                std::fputs(riga.c_str(), stdout);
                std::fflush(stdout);
                if (comandi->fermare) break;
            }
        }
        comandi->tastiera_attiva = false;
#if PELAGORA_MARCATORI
        comandi->marcatore->ferma_server();
#endif
        registrazione.ferma_registrazione();
    }
    return 0;
}

int anteprima_console(const std::vector<Porta>& porte, const Opzioni& o, const FormatoTraccia& formato) {
    Orologio orologio(formato.fps);
    IngressiAperti ingressi;
    const IdModo modo = modo_decklink(o.modo);
    for (const Porta& p : porte) {
        bool scelta = o.porte.empty();
        for (const std::string& voce : o.porte) scelta = scelta || porta_corrisponde(p, voce);
        if (!p.ingresso || !scelta) continue;
        auto ingresso = std::make_unique<Ingresso>(p.dispositivo, p.nome, orologio);
        std::string errore;
        if (ingresso->apri(modo, 0, errore) && ingresso->avvia_flussi(errore)) {
            std::printf("  %zu  %s\n", ingressi.lista.size(), p.nome.c_str());
            ingressi.lista.push_back(std::move(ingresso));
        } else {
            std::printf("skipped %s\n", errore.c_str());
            ingresso->chiudi();
        }
    }
    std::fflush(stdout);

    auto fermare = std::make_shared<std::atomic<bool>>(false);
#if PELAGORA_MARCATORI
    auto marcatore = std::make_shared<Marcatore>("", formato.fps, [&orologio] { return orologio.leggi(adesso_us()); });
    const int porta = o.porta_marker < 1 ? 8811 : static_cast<int>(o.porta_marker);
    std::string errore_server;
    if (marcatore->ascolta(porta, errore_server)) {
        std::printf("preview of %zu inputs, nothing recorded: http://localhost:%d/ - type stop and Enter to close\n",
                    ingressi.lista.size(), porta);
    } else {
        std::printf("⚠ %s\n", errore_server.c_str());
    }
    std::fflush(stdout);
#endif
    const bool a_tempo = o.secondi > 0;
    std::thread([fermare, a_tempo] {
        try {
            std::string riga;
            while (std::getline(std::cin, riga)) {
                if (parola_di_arresto(riga)) {
                    *fermare = true;
                    return;
                }
            }
            if (!a_tempo) *fermare = true;
        } catch (...) {
            *fermare = true;
        }
    }).detach();

    const auto inizio = std::chrono::steady_clock::now();
    while (!*fermare && (!a_tempo || std::chrono::steady_clock::now() - inizio < std::chrono::seconds(o.secondi))) {
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    }
#if PELAGORA_MARCATORI
    marcatore->ferma_server();
    marcatore.reset();
#endif
    return 0;
}

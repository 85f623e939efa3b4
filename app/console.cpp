/*
 * Runs a recording or a preview from the terminal. Both open the chosen inputs on one clock, serve
 * a page through Marcatore whose answers come from callbacks reading the live objects, and leave
 * standard input to a detached thread while the main thread waits for a stop word, the time limit
 * or a request to end the program. That thread can still be blocked on a read when the function
 * returns, so it holds only shared pointers and copies. The callbacks refer to locals instead, so
 * the server must stop before those are destroyed.
 */
#include "app/console.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "app/carico_cpu.h"
#include "capture/ingresso.h"
#include "capture/orologio.h"
#include "markers/marcatore.h"
#include "platform/arresto.h"
#include "recording/registrazione.h"
#include "web/pagina_console.h"

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of accented UTF-8 letters pass
// through unaltered.
std::string minuscole_az(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Opened inputs, closed and deleted on every way out of a run.
struct IngressiAperti {
    // The raw pointers handed out below stay valid while the list grows, because the vector moves
    // only the unique_ptrs, but not beyond this object's life.
    std::vector<std::unique_ptr<Ingresso>> lista;
    // The body runs before the members are destroyed, so every input is closed before the first
    // one is deleted.
    ~IngressiAperti() {
        for (auto& i : lista) i->chiudi();
    }
    std::vector<Ingresso*> puntatori() const {
        std::vector<Ingresso*> p;
        for (const auto& i : lista) p.push_back(i.get());
        return p;
    }
    std::vector<VoceIngresso> voci() const {
        std::vector<VoceIngresso> v;
        for (const auto& i : lista) v.push_back({i->nome(), i->segnale(), i->ultimo_tc()});
        return v;
    }
    std::vector<Miniature*> miniature() const {
        std::vector<Miniature*> m;
        for (const auto& i : lista) m.push_back(&i->miniature());
        return m;
    }
};

}  // namespace

// Only trailing blanks are dropped and case counts: "stop " ends the run, while " stop" and "Stop"
// do not and become marker text in a recording. A blank line is no stop word.
bool parola_di_arresto(const std::string& riga) {
    const size_t fine = riga.find_last_not_of(" \t\r");
    const std::string s = fine == std::string::npos ? std::string() : riga.substr(0, fine + 1);
    return s == "stop" || s == "fine" || s == "q";
}

// Matches any part of the name, so "sdi 1" fits "SDI 1" and also "SDI 10"; an empty `voce` fits
// every input port.
bool porta_corrisponde(const Porta& porta, const std::string& voce) {
    return porta.ingresso && minuscole_az(porta.nome).find(minuscole_az(voce)) != std::string::npos;
}

int registrazione_console(const std::vector<Porta>& porte, const Opzioni& o, const FormatoTraccia& formato) {
    // Declared before the inputs and the recording, which are both given it, so it is destroyed
    // after them.
    Orologio orologio(formato.fps);
    IngressiAperti ingressi;
    const IdModo modo = modo_decklink(o.modo);
    // Inputs are opened in the order the operator named them, and each name takes the first port
    // that fits. One that is missing or does not open ends the run before anything is recorded.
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
            // This input is not in the list yet, so it is closed here; those opened before it are
            // closed by the list's destructor.
            ingresso->chiudi();
            return 1;
        }
        ingressi.lista.push_back(std::move(ingresso));
    }

    // Ctrl-C, a termination request or a lost terminal end the recording as
    // "stop" does, so its files are closed and its records written.
    std::atomic<int> richiesta{0};
    // `richiesta` is declared first so that it outlives this object, which stays in place until
    // the function returns and so covers the closing of the files too.
    piattaforma::IntercettaArresto arresto(richiesta);
    int codice = 0;

    // Shared with the keyboard thread, whose own copy keeps the flags and the marker object alive
    // after this function has returned.
    auto comandi = std::make_shared<Comandi>();
    // The recording installs its own frame source when it starts.
    comandi->marcatore = std::make_shared<Marcatore>("", formato.fps, [] { return int32_t{-1}; });
    {
        // The inner block destroys the recording before the inputs it reads from.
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
        // The console page reads the recording while it runs; the server is
        // stopped once the end timecode is fixed, before the recording ends.
        Marcatore& marcatore = *comandi->marcatore;
        const int copie = static_cast<int>(o.copie);
        // Holds references to the recording and the inputs, so it must not be called once this
        // block ends; stopping the server below ensures that for page requests.
        marcatore.stato = [&registrazione, &ingressi, &marcatore, copie, fps = formato.fps] {
            StatoConsole s;
            s.inizio = registrazione.inizio();
            s.timecode = registrazione.timecode_corrente();
            s.copie = copie;
            s.persi = registrazione.persi_totali();
            s.marker = marcatore.conteggio();
            for (const auto& g : registrazione.tracce_guaste()) s.guasti.push_back({g.nome, g.errore});
            return stato_registrazione(s, ingressi.voci(), fps);
        };
        marcatore.gestore = [miniature = ingressi.miniature()](const std::string& percorso,
                                                               const std::string& query, std::string& corpo,
                                                               std::string& tipo) {
            return gestore_console(percorso, query, corpo, tipo, miniature);
        };
        // Without a positive port there is no server, and a port that cannot be opened does not
        // stop the recording: markers then come from the keyboard alone.
        if (o.porta_marker > 0) {
            std::string errore_server;
            if (comandi->marcatore->ascolta(static_cast<int>(o.porta_marker), errore_server)) {
                std::printf(
                    "thumbnail page: http://localhost:%ld/; network markers: http://<this computer>:%ld/"
                    "marker?testo=…&colore=…\n",
                    o.porta_marker, o.porta_marker);
            } else {
                std::printf("⚠ %s: markers from the keyboard only\n", errore_server.c_str());
            }
        }
        std::printf(
            "recording: Enter adds a marker, optionally preceded by text (\"red applause\"); type stop and "
            "Enter to stop\n");
        std::fflush(stdout);

        const bool a_tempo = o.secondi > 0;
        std::thread([comandi, a_tempo] {
            try {
                std::string riga;
                while (std::getline(std::cin, riga)) {
                    // Checked after the read because the thread may have waited in it past the
                    // end; a line typed that late is dropped instead of reaching a finished
                    // recording.
                    if (!comandi->tastiera_attiva) return;
                    if (parola_di_arresto(riga)) {
                        comandi->fermare = true;
                        return;
                    }
                    comandi->marcatore->da_tastiera(riga);
                }
                // End of the input: a timed recording runs to its time.
                if (!a_tempo) comandi->fermare = true;
            } catch (...) {
                // An exception leaving a thread ends the whole program, so it is turned into an
                // ordinary stop that still closes the files.
                comandi->fermare = true;
            }
        }).detach();

        const auto inizio = std::chrono::steady_clock::now();
        CaricoCpu cpu;
        // This result is discarded: the call sets the starting point, so that the first status
        // line shows the load of the first second.
        cpu.campiona();
        const auto fermata = [&] { return comandi->fermare.load() || richiesta.load() != 0; };
        if (!fermata()) {
            for (long k = 1;; ++k) {
                // With a limit of 10 the loop ends at k = 11, right after the line for second 10,
                // so no extra second is waited.
                if (a_tempo && k > o.secondi) break;
                // A stop word or a request to end the program is honoured
                // within a tenth of a second, not at the next status line.
                const auto riga_k = inizio + std::chrono::seconds(k);
                // The target time is counted from `inizio`, not from the previous line, so late
                // lines do not add up to a drift.
                while (!fermata() && std::chrono::steady_clock::now() < riga_k)
                    std::this_thread::sleep_until(
                        std::min(riga_k, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
                if (fermata()) break;
                std::string riga(32, '\0');
                // snprintf returns the length of the text, 17 for second 1 at 12% load, and the
                // resize cuts the unused zero bytes that would otherwise sit in the middle of the
                // line.
                riga.resize(static_cast<size_t>(
                    std::snprintf(riga.data(), riga.size(), "%4ld s | CPU %3.0f%%", k, cpu.campiona())));
                for (const auto& i : ingressi.lista) {
                    riga += " | " + i->nome() + (i->segnale() ? " signal" : " NO SIGNAL");
                    if (i->altro_formato()) riga += " IN " + i->modo_rilevato() + ", NOT " + o.modo;
                }
                riga += " | dropped " + std::to_string(registrazione.persi_totali());
                // A track whose files fail is named in every line from then on.
                for (const auto& g : registrazione.tracce_guaste())
                    riga += " | ⚠ " + g.nome + " NOT RECORDING: " + g.errore;
                riga += "\n";
                std::fputs(riga.c_str(), stdout);
                std::fflush(stdout);
                if (fermata()) break;
            }
        }
        if (richiesta.load() != 0)
            std::printf("%s: stopping the recording\n", piattaforma::nome_richiesta(richiesta.load()));
        // The end is fixed the moment the operator asks for it: nothing that
        // stops afterwards (the page server finishing a request, a device)
        // can make the recording longer.
        registrazione.fissa_fine();
        // The order matters: the keyboard is shut off first, then the server, whose callbacks read
        // the recording, and only then is the recording closed. A failure there gives exit code 1
        // but the inputs are still closed.
        comandi->tastiera_attiva = false;
        comandi->marcatore->ferma_server();
        if (!registrazione.ferma_registrazione()) codice = 1;
    }
    return codice;
}

// More lenient than the recording: with no names given it takes every input port, and one that
// does not open is reported and skipped.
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
            // The number is the input's place in the list, from 0; a skipped port uses none.
            std::printf("  %zu  %s\n", ingressi.lista.size(), p.nome.c_str());
            ingressi.lista.push_back(std::move(ingresso));
        } else {
            std::printf("skipped %s\n", errore.c_str());
            ingresso->chiudi();
        }
    }
    std::fflush(stdout);

    // Shared for the same reason as in the recording: the detached thread may outlive this
    // function.
    auto fermare = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> richiesta{0};
    piattaforma::IntercettaArresto arresto(richiesta);
    auto marcatore =
        std::make_shared<Marcatore>("", formato.fps, [&orologio] { return orologio.leggi(adesso_us()); });
    marcatore->stato = [&orologio, &ingressi, fps = formato.fps] {
        return stato_anteprima(orologio.leggi(adesso_us()), ingressi.voci(), fps);
    };
    marcatore->gestore = [miniature = ingressi.miniature()](const std::string& percorso,
                                                            const std::string& query, std::string& corpo,
                                                            std::string& tipo) {
        return gestore_console(percorso, query, corpo, tipo, miniature);
    };
    // Here a port below 1 means 8811, whereas the recording then runs without a server, since the
    // page is the preview's whole purpose.
    const int porta = o.porta_marker < 1 ? 8811 : static_cast<int>(o.porta_marker);
    std::string errore_server;
    if (marcatore->ascolta(porta, errore_server)) {
        std::printf(
            "preview of %zu inputs, nothing recorded: http://localhost:%d/ - type stop and Enter to close\n",
            ingressi.lista.size(), porta);
    } else {
        std::printf("⚠ %s\n", errore_server.c_str());
    }
    std::fflush(stdout);
    const bool a_tempo = o.secondi > 0;
    // Lines other than a stop word are ignored, as there is nothing to mark. The end of the input
    // closes an untimed preview, while a timed one runs to its limit.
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
    // Both stop flags and the time limit are looked at about every tenth of a second; without a
    // limit only the flags end the wait.
    while (!*fermare && richiesta.load() == 0 &&
           (!a_tempo || std::chrono::steady_clock::now() - inizio < std::chrono::seconds(o.secondi))) {
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    }
    // Stopped and released while the clock and the inputs used by its callbacks still exist; the
    // inputs are closed on return.
    marcatore->ferma_server();
    marcatore.reset();
    return 0;
}

#include "web/host.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "capture/driver_predefinito.h"
#include "common/cartelle.h"
#include "platform/percorsi.h"
#include "platform/apri.h"
#include "platform/arresto.h"
#include "platform/com.h"
#include "platform/vista_web.h"
#include "web/registrazione_pagina.h"
#include "web/riparazioni.h"
#include "web/rotte.h"
#include "web/stato_registratore.h"
#include "window/finestra.h"

namespace {

constexpr auto giro_ciclo = std::chrono::milliseconds(100);

// The page in the browser: the desktop opens it when there is one; otherwise
// the address line already printed is all the operator needs.
void mostra_pagina(Apertura apertura, const std::string& indirizzo) {
    if (apertura != Apertura::browser) return;
    if (piattaforma::apri_con_sistema(indirizzo) == piattaforma::EsitoApertura::fallito)
        std::printf("⚠ the web browser could not be opened: open %s in it\n", indirizzo.c_str());
    std::fflush(stdout);
}

// Reads typed lines until the host closes or the input ends; the host keeps
// serving after the end of the input.
void leggi_tastiera(std::shared_ptr<Tastiera> t) {
    try {
        std::string riga;
        while (!t->fermare.load() && std::getline(std::cin, riga)) {
            if (t->fermare.load()) return;
            riga_tastiera(*t, std::move(riga));
        }
    } catch (...) {
        // The keyboard is lost; the page still drives the recorder.
    }
}

// Another copy holds the page port: said on the console and, in window
// mode, in a message box.
void porta_occupata(const std::string& errore, int porta, Apertura apertura) {
    std::printf("⚠ %s: is another recorder already open?\n", errore.c_str());
    if (apertura == Apertura::finestra)
        piattaforma::mostra_avviso("Pelagora", "The recorder cannot start: port " + std::to_string(porta) +
                                                   " is already in use.\n\nAnother Pelagora is probably "
                                                   "already open: close it, or use that one.");
}

// A request to end the program (Ctrl-C, a termination request, a closed
// terminal, a logoff) ends a running recording exactly as STOP does, its
// files closed and its records written, and then closes the recorder.
void fine_richiesta(StatoInterfaccia& s, int richiesta, bool& annunciata) {
    if (!annunciata) {
        annunciata = true;
        s.in_chiusura = true;  // no recording starts from here on
        std::printf(
            s.fase.load() == fase_ferma ? "%s: closing\n" : "%s: stopping the recording, then closing\n",
            piattaforma::nome_richiesta(richiesta));
    }
    switch (s.fase.load()) {
        case fase_registra: {
            int rifiuto = 0;
            ferma_da_pagina(s, rifiuto);
            break;
        }
        case fase_ferma:
            s.da_chiudere = true;
            break;
        default:  // starting or stopping: its worker ends in one of the two above
            break;
    }
}

void ciclo_host(StatoInterfaccia& s, Tastiera& t, const Finestra* finestra,
                const std::atomic<int>& richiesta) {
    auto prossimo = std::chrono::steady_clock::now();
    bool annunciata = false;
    while (!s.da_chiudere.load()) {
        prossimo += giro_ciclo;
        std::this_thread::sleep_until(prossimo);
        if (richiesta.load() != 0) fine_richiesta(s, richiesta.load(), annunciata);
        if (finestra && finestra->chiusa()) s.da_chiudere = true;
        if (t.chiudere.exchange(false)) {
            if (s.fase.load() != fase_ferma)
                std::printf("recording in progress: press STOP on the page first\n");
            else
                s.da_chiudere = true;
        }
        std::deque<std::string> righe;
        {
            std::lock_guard<std::mutex> l(t.mutex);
            righe.swap(t.righe);
        }
        for (const std::string& riga : righe) {
            if (s.marcatore->attivo())
                s.marcatore->da_tastiera(riga);
            else
                std::printf("not recording: no marker added\n");
        }
        std::fflush(stdout);
        // A loop that fell far behind (a suspended machine) does not race to catch up.
        const auto adesso = std::chrono::steady_clock::now();
        if (adesso - prossimo > std::chrono::seconds(1)) prossimo = adesso;
    }
}

}  // namespace

const char* nome_fase(int fase) {
    switch (fase) {
        case fase_partenza:
            return "partenza";
        case fase_registra:
            return "registra";
        case fase_fine:
            return "fine";
        default:
            return "ferma";
    }
}

StatoInterfaccia::StatoInterfaccia(std::unique_ptr<DriverCattura> d, Carico::Sorgenti sorgenti)
    : driver(std::move(d)), carico(std::move(sorgenti)) {}

StatoInterfaccia::~StatoInterfaccia() {
    // The server goes first: a request arriving while the jobs are waited for
    // could start another job in a slot being joined.
    if (marcatore) marcatore->ferma_server();
    lavoro.attendi();
    // A check or a drive measurement is not waited for to its end: closing
    // cancels them (their own lines say so). After the start worker, which
    // may be cancelling them itself.
    annulla_misura = true;
    annulla_analisi(analisi);
    thread_nomi.attendi();
    thread_misura.attendi();
    thread_cerca.attendi();
    thread_ritardi.attendi();
    thread_mappa.attendi();
    thread_riparazione.attendi();
    thread_apri.attendi();
    registrazione.reset();  // a recording that somehow still runs ends whole here
    ingressi.chiudi_tutti();
    ingressi.ingressi.clear();
    ingressi.porte.clear();
    porte_ingresso.clear();
    porte.clear();
    carico.ferma_carico();
    marcatore.reset();
}

std::unique_ptr<StatoInterfaccia> prepara_host(std::unique_ptr<DriverCattura> driver, bool controllo,
                                               Carico::Sorgenti sorgenti) {
    auto s = std::make_unique<StatoInterfaccia>(std::move(driver), std::move(sorgenti));
    carica_impostazioni(s->impostazioni);
    s->da_controllare = controllo;
    if (controllo && s->perche.empty()) s->perche = "check requested";
    if (s->driver) s->porte = elenca_porte(*s->driver);
    for (const Porta& p : s->porte)
        if (p.ingresso) s->porte_ingresso.push_back(&p);
    // Markers belong to a recording: until one starts there is no file and no frame source.
    s->marcatore = std::make_unique<Marcatore>("", 25, [] { return int32_t{-1}; });
    StatoInterfaccia* h = s.get();
    s->marcatore->stato = [h] { return stato_registratore(*h); };
    s->marcatore->gestore = [h](const std::string& percorso, const std::string& query, std::string& corpo,
                                std::string& tipo) {
        return gestore_interfaccia(*h, percorso, query, corpo, tipo);
    };
    return s;
}

void apri_anteprima(StatoInterfaccia& s) {
    apri_anteprima(s.ingressi, s.porte_ingresso, s.orologio, s.impostazioni);
}

std::string chiusura(StatoInterfaccia& s) {
    if (s.fase.load() != fase_ferma) return "Recording in progress: press STOP before closing the recorder.";
    if (s.ritardi_in_corso.load()) return "Delay measurement in progress: wait until it restores the ATEM.";
    if (s.mappa_in_corso.load()) return "Input map in progress: wait until it restores the ATEM aux outputs.";
    return {};
}

void riga_tastiera(Tastiera& t, std::string riga) {
    while (!riga.empty() && (riga.back() == ' ' || riga.back() == '\r')) riga.pop_back();
    if (riga == "esci" || riga == "quit" || riga == "exit" || riga == "q") {
        t.chiudere = true;
        return;
    }
    std::lock_guard<std::mutex> l(t.mutex);
    t.righe.push_back(std::move(riga));
}

int interfaccia(bool controllo, Apertura apertura) {
    // From the first moment: an end requested while a recording runs stops
    // it first (in the main loop below).
    std::atomic<int> richiesta{0};
    piattaforma::IntercettaArresto arresto(richiesta);
    if (!piattaforma::inizializza_com()) {
        std::printf("COM initialisation failed\n");
        return 1;
    }
    int codice = 0;
    {
        std::string avviso, scelta;
        std::unique_ptr<DriverCattura> driver = crea_driver(avviso, &scelta);
        std::printf("%s\n", scelta.c_str());
        if (!avviso.empty()) std::printf("⚠ %s\n", avviso.c_str());
        std::unique_ptr<StatoInterfaccia> s = prepara_host(std::move(driver), controllo);
        // The port first: a second copy (a double-click on the icon) must
        // leave before it opens an input or starts a check or a search.
        // Nothing is answered until the host has opened (avvia_server below).
        std::string errore_porta;
        if (!s->marcatore->prendi_porta(s->impostazioni.porta, errore_porta)) {
            porta_occupata(errore_porta, s->impostazioni.porta, apertura);
            s.reset();
            piattaforma::termina_com();
            std::fflush(stdout);
            return 1;
        }

        std::string perche;
        if (serve_analisi(macchina_reale(s->driver.get()), perche)) {
            s->da_controllare = true;
            s->perche = perche;
        }
        std::string errore_controllo;
        if (s->da_controllare) {
            std::printf("system check: %s\n", s->perche.c_str());
            if (!avvia_controllo(*s, errore_controllo)) std::printf("⚠ %s\n", errore_controllo.c_str());
        }
        // The first-launch page shows the check; the inputs open when the
        // operator goes on to the recorder ("/apri"), or now when no check runs.
        if (!s->analisi_avviata) {
            s->accettato = true;
            apri_anteprima(*s);
        }
        // A known switcher has its source names read at once (a studio
        // without a HyperDeck gets them too); the networks are searched for
        // whichever address is missing.
        if (!s->impostazioni.atem.empty()) leggi_nomi_atem(*s);
        if (s->impostazioni.atem.empty() || s->impostazioni.hyperdeck.empty()) avvia_ricerca(*s);

        std::string errore;
        if (!s->marcatore->avvia_server(errore)) {
            std::printf("⚠ %s\n", errore.c_str());
            s.reset();
            codice = 1;
        } else {
            const std::string indirizzo = "http://localhost:" + std::to_string(s->impostazioni.porta) + "/";
            std::printf(
                "Pelagora: the page is %s\nwhile recording, Enter adds a marker, optionally preceded by text "
                "(\"red applause\"); type quit and Enter to close\n",
                indirizzo.c_str());
            std::fflush(stdout);
            std::unique_ptr<Finestra> finestra;
            if (apertura == Apertura::finestra) {
                finestra = std::make_unique<Finestra>();
                StatoInterfaccia* h = s.get();
                finestra->apri_finestra(indirizzo, cartella_utente() / "finestra",
                                        [h] { return chiusura(*h); });
            } else {
                mostra_pagina(apertura, indirizzo);
            }

            auto tastiera = std::make_shared<Tastiera>();
            try {
                std::thread(leggi_tastiera, tastiera).detach();
            } catch (...) {
                std::printf("⚠ the keyboard cannot be read: close the recorder from the page\n");
            }
            // Recordings interrupted before this start are repaired while
            // nothing records.
            ripara_in_fondo(*s, cerca_interrotte(piattaforma::percorso_utf8(s->impostazioni.cartella)));
            ciclo_host(*s, *tastiera, finestra.get(), richiesta);

            tastiera->fermare = true;
            std::printf("closing\n");
            std::fflush(stdout);
            // The window's guard reads the host state: the window ends before
            // the state goes.
            if (finestra) finestra->chiudi_finestra();
            finestra.reset();
            s.reset();
        }
    }
    piattaforma::termina_com();
    std::fflush(stdout);
    return codice;
}

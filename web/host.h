// The interactive recorder: the mode operators use all day. `interfaccia`
// keeps every capturing input open (capture/anteprima.h), serves the page and
// its JSON interface on the settings port, records whatever the page asks for
// (web/registrazione_pagina.h), turns typed lines into markers, and closes in
// order when asked, never while a recording runs.
//
// How the pieces of web/ meet here:
// - `StatoInterfaccia` is the host state, one per run; the page server's
//   thread reads it for "/stato" (web/stato_registratore.h) and changes it
//   through the routes (web/rotte.h), one request at a time;
// - background jobs run in slots of their own (web/lavoro.h) and write their
//   results under the host lock `blocco`;
// - flags read across threads are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analisi.h"
#include "capture/anteprima.h"
#include "capture/orologio.h"
#include "capture/porte.h"
#include "capture/scheda.h"
#include "common/cartelle.h"
#include "load/carico.h"
#include "markers/marcatore.h"
#include "platform/processi.h"
#include "recording/registrazione.h"
#include "settings/impostazioni.h"
#include "web/apertura.h"
#include "web/lavoro.h"

// Phases of a recording from the page.
enum Fase : int { fase_ferma = 0, fase_partenza = 1, fase_registra = 2, fase_fine = 3 };

// "ferma", "partenza", "registra", "fine".
const char* nome_fase(int fase);

struct StatoInterfaccia {
    // The capture driver every port and input belongs to; it outlives them.
    std::unique_ptr<DriverCattura> driver;
    // Where the switcher tools' scripts are looked for ("script" under it).
    std::filesystem::path programma = cartella_programma();

    Impostazioni impostazioni;
    // After the driver: a check still running uses it and is waited for first.
    Analisi analisi;
    bool analisi_avviata = false;
    bool accettato = false;  // the operator has gone on to the recorder page
    bool da_controllare = false;
    std::string perche;
    Carico carico;
    Orologio orologio{25};
    std::vector<Porta> porte;
    std::vector<const Porta*> porte_ingresso;  // the ports that capture, in order
    InsiemeAnteprima ingressi;
    std::unique_ptr<Marcatore> marcatore;
    std::unique_ptr<Registrazione> registrazione;  // the current or last one
    std::atomic<int> fase{fase_ferma};
    SlotLavoro lavoro;  // start and stop worker

    std::mutex blocco;  // guards the texts and lists below that jobs write
    std::string errore;
    std::string progetto;
    std::string nomi_atem;
    std::string nomi_errore;
    std::string nomi_letti;
    int progetto_stato = 0;                   // StatoProgetto: 0 none, 1 building, 2 built, 3 failed
    std::filesystem::path progetto_cartella;  // the recording the build works on
    piattaforma::Processo progetto_finestra;  // the builder's window (or background run)
    bool progetto_in_finestra = false;        // false: in the background, its output in a log

    // Also under `blocco`:
    int64_t errore_tc = 0;             // when `errore` was set, seconds since the epoch
    std::string nome_da_ripristinare;  // the operator's recording name, given back by a refused start
    std::string ultima = "null";       // the last recording from the page as it ended (JSON object)
    // Interrupted recordings found under the destination, and their repair.
    struct Interrotta {
        std::string cartella;
        std::string stato;  // "trovata", "in riparazione", "riparata", "non riparata"
        std::string esito;
    };
    std::vector<Interrotta> interrotte;
    std::atomic<bool> riparazione_in_corso{false};
    // Whether "/stato" shows the current recording: not one whose start was
    // refused before its tracks began.
    std::atomic<bool> registrazione_mostrata{false};

    std::atomic<int64_t> inizio_us{0};
    std::atomic<bool> nomi_in_corso{false};
    std::atomic<bool> misura_in_corso{false};
    std::atomic<bool> da_chiudere{false};
    std::atomic<bool> in_chiusura{false};  // an end was requested: no new recording
    std::atomic<bool> disco_cambiato{false};
    SlotLavoro thread_nomi, thread_misura, thread_cerca, thread_ritardi, thread_mappa, thread_riparazione;
    // The desktop's opener (manual, prerequisite links) runs here, one item
    // after another: it may take seconds, and the page server must answer
    // STOP meanwhile.
    std::mutex blocco_apri;
    std::deque<std::pair<std::string, std::string>> da_aprire;  // target, what to say when it fails
    bool apri_in_corso = false;                                  // under blocco_apri
    SlotLavoro thread_apri;
    std::atomic<bool> mappa_in_corso{false};
    std::string mappa_esito = "null";
    std::atomic<bool> ritardi_in_corso{false};
    std::atomic<bool> ritardi_pronti{false};
    std::string ritardi_esito = "null";
    std::vector<std::pair<std::string, int>> ritardi_misurati;
    std::atomic<bool> cerca_in_corso{false};
    std::atomic<bool> cerca_pronta{false};
    std::vector<std::string> trovati_atem, trovati_hyperdeck;
    double misura_mb_s = -1;
    double disco_mb_s = 0;
    std::string misura_cartella;
    std::string disco_cartella;
    // Set to end a drive measurement early (REC, close); cleared at each start.
    std::atomic<bool> annulla_misura{false};
    // What a start from the page stopped to have the machine to itself, for
    // "/stato" (under `blocco`); empty when nothing was stopped.
    std::string lavori_fermati;

    // With the load monitor's sources (this machine's by default).
    explicit StatoInterfaccia(std::unique_ptr<DriverCattura> driver, Carico::Sorgenti sorgenti = {});
    // The end of the close sequence: the page server stops, every job is
    // waited for, the recording, then the inputs and the ports go.
    ~StatoInterfaccia();
    StatoInterfaccia(const StatoInterfaccia&) = delete;
    StatoInterfaccia& operator=(const StatoInterfaccia&) = delete;
};

// Steps of the start that need no console or network: the settings file, the
// ports, the marker service with "/stato" and the routes installed. The page
// server is not listening yet and the inputs are not open.
std::unique_ptr<StatoInterfaccia> prepara_host(std::unique_ptr<DriverCattura> driver, bool controllo,
                                               Carico::Sorgenti sorgenti = {});

// (Re)opens the preview inputs with the current settings.
void apri_anteprima(StatoInterfaccia& s);

// Starts the system check with the settings' addresses and port, and marks
// it started; false with the reason when its thread cannot start.
bool avvia_controllo(StatoInterfaccia& s, std::string& errore);

// Before a recording starts: a running system check or drive measurement
// competes with it for every core and the drive, and a show is not kept
// waiting for a test. Both are cancelled and waited for (a few seconds at
// most); the console and `lavori_fermati` say what was stopped. Runs on the
// start worker, never on the page server's thread.
void ferma_lavori_concorrenti(StatoInterfaccia& s);

// Starts the network search unless one runs; its result waits in the host
// state until the status document applies it.
void avvia_ricerca(StatoInterfaccia& s);

// Queues `bersaglio` for the desktop's opener, which runs on a thread of its
// own, and returns at once; a failure is said on the console as "⚠ " +
// `se_fallisce`. False when a few items already wait (a page that keeps
// asking) or no thread could start.
bool apri_in_disparte(StatoInterfaccia& s, const std::string& bersaglio, const std::string& se_fallisce);

// Why the host must not close now, or empty text.
std::string chiusura(StatoInterfaccia& s);

// What the keyboard thread shares with the host, held by both through a
// shared pointer (the thread is never waited for).
struct Tastiera {
    std::atomic<bool> chiudere{false};  // a close word was typed
    std::atomic<bool> fermare{false};   // the host is closing: stop reading
    std::mutex mutex;
    std::deque<std::string> righe;  // other typed lines, the empty one included
};

// One typed line: a close word sets the request, anything else is queued.
// Trailing spaces and carriage returns are removed first.
void riga_tastiera(Tastiera& t, std::string riga);

// The interactive mode; the exit code: 0 after a normal close, 1 when the
// driver's runtime cannot start or the page port is taken.
int interfaccia(bool controllo, Apertura apertura);

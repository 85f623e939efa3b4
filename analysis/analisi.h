// The system check: before a live event it tells the operator whether this
// machine can record, and what to do when it cannot. It inventories the
// machine, judges it against fixed rules in ten named steps, measures how
// many tracks the processor encodes in real time, and turns every problem
// into a to-do item with a colour, a title and the steps to take. The run
// has a thread of its own; the page follows its progress through
// `stato_analisi` and finally reads the analysis document, which is also
// kept as "macchina.json" in the per-user folder.
//
// Every question to the machine goes through `Macchina`, so the rules are
// tested with a made-up machine and the real run asks this one.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/inventario.h"
#include "checks/controlli.h"
#include "devices/ricerca_rete.h"
#include "platform/macchina.h"
#include "tracks/formati.h"

class DriverCattura;

struct Macchina {
    std::function<piattaforma::Sistema()> sistema;
    std::function<std::vector<piattaforma::SchedaPcie>()> pcie;
    std::function<InventarioDeckLink()> decklink;
    std::function<std::vector<piattaforma::Disco>()> dischi;
    std::function<std::vector<piattaforma::SchedaRete>()> rete;
    std::function<RisultatoRicerca()> cerca;
    std::function<bool(const std::string&)> atem_risponde;
    std::function<bool(const std::string&, int)> porta_aperta;
    std::function<std::vector<Controllo>()> controlli;         // step 7's findings
    std::function<bool(const std::filesystem::path&)> esiste;  // package files
    std::function<bool()> python_di_sistema;                   // a Python 3 installed on the system
    // A page file can be served (beside the program or, in development
    // builds, from the source tree).
    std::function<bool(const std::string&)> pagina_presente;
    std::filesystem::path cartella_programma;
    std::function<bool()> codificatore_dnxhd;
    std::function<bool()> resolve;
    // Frames per second of n encoders of the format together; ends early
    // when the flag is set (the run is being cancelled).
    std::function<double(int, const FormatoTraccia&, const std::atomic<bool>&)> prova_codifica;
    std::function<std::string()> data;  // "%Y-%m-%d %H:%M", local time
    std::function<std::string()> computer;
    std::filesystem::path cartella_utente;  // where "macchina.json" goes
};

// This machine, with the capture driver the program runs (null: none).
Macchina macchina_reale(DriverCattura* driver);

struct Passo {
    std::string stato = "attesa";  // "attesa", "in corso", "fatto"
    std::string esito;             // a colour word or empty
    std::string nota;
};

struct DaFare {
    std::string livello;  // "rosso", "arancio", "giallo", "info"
    std::string titolo;
    std::vector<std::string> come;
};

struct ProvaCodec {
    int mbit = 0;
    double mb_s = 0;
    double fps = 0;
    int tracce = 0;
    int provate = 0;
    bool almeno = false;
};

extern const char* const nomi_passi[10];

struct Analisi {
    std::mutex blocco;  // guards `passi` and `documento`
    std::atomic<bool> in_corso{false};
    std::atomic<bool> annullare{false};  // set to end the run early
    std::thread filo;
    std::array<Passo, 10> passi;
    std::string documento;

    Analisi() = default;
    ~Analisi();  // cancels a run still going and waits for it
    Analisi(const Analisi&) = delete;
    Analisi& operator=(const Analisi&) = delete;
};

// "obbligatorio", "garanzia", "consigliato", "info"; empty for other words.
std::string peso_di(const std::string& colore);
// The worst colour of the items from `da` on: "verde" when none or only "info".
std::string colore_peggiore(const std::vector<DaFare>& elenco, size_t da);
// "pronto", "indicazioni", "garanzie" or "no".
std::string verdetto_di(const std::vector<DaFare>& elenco);

// One codec's encode measurement from `n` encodes, raising n up to four
// rounds while the processor shows more room; appends to `risultati`.
void misura_codec(Analisi& a, const Macchina& m, int mbit, const std::string& modo, int n,
                  std::vector<ProvaCodec>& risultati);

// Starts a run unless one is in progress; false with `errore` when the
// thread cannot be started. The addresses and port are the settings' own:
// what the run finds never changes them.
bool avvia_analisi(Analisi& a, Macchina m, const std::string& atem, const std::string& hyperdeck, int porta,
                   std::string& errore);
// The run itself, on the caller's thread.
void analizza(Analisi& a, const Macchina& m, std::string atem, std::string hyperdeck, int porta);

// Cancels a run in progress and waits for it to end (within a step's
// slice: the encode and network probes look at the flag often); true when
// one was running. A cancelled run writes no "macchina.json": its document
// is {"in_corso":false,"annullato":true,"passi":[...]}, the step it was in
// "annullato" and the later ones waiting, and the console says
// "system check cancelled".
bool annulla_analisi(Analisi& a);

// The progress while a run goes or before one finished, else the document.
std::string stato_analisi(Analisi& a);

// The machine's fingerprint: processor and memory, video adapters, the
// capture driver's version and ports, the capture cards and their driver
// state. On Linux the processor is /proc/cpuinfo's name, the memory
// /proc/meminfo's total, the adapters the DRM cards' PCI ids.
std::string impronta_macchina(const Macchina& m);
// Whether a check is due, with the reason.
bool serve_analisi(const Macchina& m, std::string& perche);

// The drive list as the page shows it.
std::string dischi_json(const std::vector<piattaforma::Disco>& dischi);
// The drives with their measured speeds from "dischi.json" in the per-user folder.
std::vector<piattaforma::Disco> elenco_dischi();
// "dischi.json" after storing `mb_s` for `chiave`: the freshest first.
std::string aggiorna_dischi(std::string testo, const std::string& chiave, double mb_s);
// The drive that holds the folder (the longest mount point or letter that
// begins it), or null.
const piattaforma::Disco* disco_della_cartella(const std::vector<piattaforma::Disco>& dischi,
                                               const std::string& cartella);
// Measures the folder's drive for five seconds and stores the speed (MB/s).
// A set `annulla` ends it early: -1, nothing stored.
double misura_destinazione(const std::string& cartella, const std::atomic<bool>* annulla = nullptr);
// The stored speed of the folder's drive, 0 when never measured.
double velocita_destinazione(const std::string& cartella);

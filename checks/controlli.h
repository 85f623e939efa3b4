// The checks made before a recording: the machine's settings that spoil long
// multi-track recordings, the synchronised folders and antivirus near the
// destination, and the free space there. Every finding is one console line
// with a traffic-light verdict, optionally collected as data; the worst
// verdict is returned.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ambiente.h"
#include "platform/veglia.h"
#include "tracks/formati.h"

enum class Esito : int { verde = 0, giallo = 1, rosso = 2 };

// "GREEN ", "YELLOW", "RED   ": six characters each.
const char* etichetta_esito(Esito e);

// "verde", "giallo", "rosso" (the JSON words).
const char* parola_esito(Esito e);

struct Controllo {
    Esito esito = Esito::verde;
    std::string testo;
};

// Prints "  [LABEL] text", appends to the current thread's collector if one
// is installed, and raises `risultato` to `livello`.
void segnala(Esito& risultato, Esito livello, const std::string& testo);

// A line without verdict: "  [  --  ] text". Not collected.
void informa(const std::string& testo);

// Bytes per second one track writes: the audio (twice with a WAV) plus the
// codec's megabits with 2 % container overhead.
double flusso_traccia(const FormatoTraccia& f);

// The operating-system answers the checks judge. The defaults are this
// platform's; tests replace single answers.
struct SistemaControlli {
    std::function<std::optional<piattaforma::PianoEnergetico>()> piano_energetico =
        piattaforma::piano_energetico;
    std::function<std::optional<std::string>()> pausa_aggiornamenti = piattaforma::pausa_aggiornamenti;
    // The current UTC time as "%Y-%m-%dT%H:%M:%SZ".
    std::function<std::string()> adesso_utc;
    std::function<bool()> riavvio_in_sospeso = piattaforma::riavvio_in_sospeso;
    std::function<std::vector<piattaforma::CartellaSincronizzata>()> cartelle_sincronizzate =
        piattaforma::cartelle_sincronizzate;
    std::function<std::string(const std::string&)> chiave_cartella = piattaforma::chiave_cartella;
    bool maiuscole_distinte = piattaforma::maiuscole_distinte();
    std::function<std::string(const std::string&)> disco_di = piattaforma::disco_di;
    std::function<piattaforma::EsclusioniAntivirus()> esclusioni_antivirus =
        piattaforma::esclusioni_antivirus;
    // Empty when a recording can keep this computer awake; otherwise why not.
    std::function<std::string()> sospensione = piattaforma::prova_blocco_sospensione;
    // Creates the folder with its missing parents; the system's reason on
    // failure, empty on success.
    std::function<std::string(const std::string&)> crea_cartella;
    std::function<std::optional<uint64_t>(const std::string&)> spazio_libero;

    SistemaControlli();
};

// The power plan, the update pause and a pending restart. With a collector
// the findings are also collected; returns the worst level.
Esito controlli_windows(std::vector<Controllo>* raccolta,
                        const SistemaControlli& sistema = SistemaControlli{});

// Every check for a recording of `tracce` simultaneous tracks into
// `cartella` (UTF-8), which it creates. Returns the worst level; when the
// folder cannot be created the drive cannot be judged: the level is RED and
// `errore` says which operation failed and why (empty otherwise).
Esito controlli_ambiente(const std::string& cartella, int tracce, const FormatoTraccia& formato,
                         std::vector<Controllo>* raccolta, std::string& errore,
                         const SistemaControlli& sistema = SistemaControlli{});

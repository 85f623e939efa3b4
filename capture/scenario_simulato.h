// What the simulated card looks like and what goes wrong with it: its ports
// and, per port, a script of faults counted in frames from the start of the
// streams. Read from "scheda simulata.json" in the per-user data folder; the
// format is in the README.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/scheda.h"

enum class TipoEvento {
    segnale_perso,       // frames [da, da+n) have no input source (n 0: for good)
    ritardo,             // frame da arrives n ms late
    mancanti,            // frames [da, da+n) never arrive
    duplicati,           // frame da is delivered n more times
    salto_timecode,      // from frame da on, the embedded timecode is n frames ahead
    timecode_ritardato,  // from frame da on, the embedded timecode is n frames behind
    cambio_formato,      // at frame da the card reports the display mode `modo`
};

struct EventoSimulato {
    TipoEvento tipo = TipoEvento::segnale_perso;
    int64_t da = 0;
    int64_t n = 0;
    IdModo modo = 0;
};

// The longest delay of a port fed from an aux output, in frames.
constexpr int ritardo_massimo_studio = 250;

enum class TimecodeSimulato { nessuno, ora, fisso };

struct PortaSimulata {
    std::string nome;
    std::string modello = "Simulated DeckLink";
    bool ingresso = true;  // false: an output-only port
    int64_t connessioni = connessione_sdi;
    bool uhd = true;        // can capture 2160p25
    int canali_audio = 16;  // most audio channels it gives
    bool rileva_formato = true;
    TimecodeSimulato timecode = TimecodeSimulato::nessuno;
    int32_t tc_inizio = 0;  // first timecode of a fixed-start port
    bool segnale = true;    // false: no input source at all
    bool in_uso = false;    // taken by another program: EnableVideoInput refused
    int rumore = 0;         // camera noise on the picture, ±0 to ±20 (0: the clean pattern)
    std::vector<EventoSimulato> eventi;
    // Fed from an aux output of the simulated switcher (1-based; 0: not):
    // the picture shows the source routed there `ritardo_fotogrammi` frames
    // ago, and the embedded timecode is the switcher's (unless "timecode"
    // says otherwise).
    int da_aux = 0;
    int ritardo_fotogrammi = 0;
};

// The simulated switcher the card serves on a loopback address (see
// capture/atem_simulato.h).
struct ScenarioAtem {
    bool attivo = false;
    std::string indirizzo = "127.0.0.1";
    int porta = 9910;
    std::vector<std::string> sorgenti;  // names of the inputs 1..n
    int aux = 4;
    int programma = 1;
    std::vector<int> instradamento;  // source of each aux at start; default input 1 + i mod n
    // Cuts made "from the panel": at every frame whose time-of-day frame
    // count is a multiple of `ogni`, the program cuts to
    // sequenza[(count / ogni) mod size]. 0: none.
    int64_t ogni = 0;
    std::vector<int> sequenza;
};

struct ScenarioScheda {
    bool driver = true;  // false: as if no driver were installed
    std::string versione_api = "16.0 (simulated)";
    std::vector<PortaSimulata> porte;
    ScenarioAtem atem;
};

// Four inputs "Simulated Input (1)" to "(4)", the first carrying time-of-day
// timecode, and one output-only port "Simulated Output (5)".
ScenarioScheda scenario_predefinito();

// Parses a scenario document; on failure `errore` says what is wrong and
// `scenario` is left unchanged.
bool leggi_scenario(const std::string& documento, ScenarioScheda& scenario, std::string& errore);

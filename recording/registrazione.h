// One recording: a set of inputs that are already capturing, one or more
// tracks per input, and the records that belong to them. `avvia` starts every
// track on the same frame of the run's timecode; `ferma_registrazione` ends
// every track on the same frame and writes the records.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "checks/controlli.h"
#include "devices/script.h"
#include "platform/blocco_cartella.h"
#include "platform/veglia.h"
#include "tracks/formati.h"
#include "tracks/traccia.h"

class Ingresso;
class Orologio;
class Marcatore;

class Registrazione {
  public:
    struct Parametri {
        std::string cartella;
        FormatoTraccia formato = {1920, 1080, 25, false, 185, 4, 0, false};
        std::string modo = "1080p25";
        int32_t copie = 1;
        std::string atem;               // empty: no cut log
        std::string hyperdeck;          // empty: no HyperDeck
        std::vector<std::string> nomi;  // track names by input; empty: the port's name
        bool forza = false;             // record even when a check is red
    };

    // The inputs, the clock and the marker service stay the caller's; the
    // marker service may be null.
    Registrazione(std::vector<Ingresso*> ingressi, Orologio& orologio, Marcatore* marcatore);
    ~Registrazione();
    Registrazione(const Registrazione&) = delete;
    Registrazione& operator=(const Registrazione&) = delete;

    // The machine the pre-recording checks ask: this one unless replaced
    // (tests give a machine of known answers, whatever drive they run on).
    void sistema_controlli(const SistemaControlli& s) { sistema_ = s; }

    // Starts the recording; false with the reason in `errore`.
    bool avvia(const Parametri& p, std::string& errore);
    // Fixes the end timecode (five frames from now) and hands it to every
    // track, unless it is already fixed; nothing when not recording. The
    // tracks keep writing up to it meanwhile. A stop from the operator comes
    // here first, so that stopping anything else cannot make the recording
    // longer than asked.
    void fissa_fine();
    // Ends it (fixing the end timecode when `fissa_fine` has not) and writes
    // its records; nothing when not recording. False when a track or a record
    // failed: the folder then stays marked as interrupted, so that the repair
    // brings its tracks to a common length.
    bool ferma_registrazione();

    // Frames dropped because a queue was full, summed over the tracks.
    int64_t persi_totali();
    // The recording's timecode now, from the clock reference taken at start;
    // -1 while not recording.
    int32_t timecode_corrente() const;
    // The tracks whose files failed, each with its error, in track order.
    struct TracciaGuasta {
        std::string nome;
        std::string errore;
    };
    std::vector<TracciaGuasta> tracce_guaste();
    // The tracks of the current (or last) recording.
    size_t quante_tracce();
    // The JSON array of the tracks' status objects.
    std::string stato_tracce();

    bool registrando() const { return registrando_.load(); }
    int32_t inizio() const { return inizio_.load(); }
    int32_t fine() const { return fine_.load(); }
    // The pre-recording verdicts of the last start as a JSON array.
    std::string controlli();
    std::string risposta_hyperdeck();
    Parametri parametri();
    const std::vector<Ingresso*>& ingressi() const { return ingressi_; }

  private:
    std::vector<Traccia*> copia_tracce();

    std::vector<Ingresso*> ingressi_;
    Orologio& orologio_;
    Marcatore* marcatore_ = nullptr;
    Parametri parametri_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Traccia>> tracce_;
    // The write-behind memory the tracks of the current recording share.
    std::shared_ptr<RiservaScrittura> riserva_;
    std::vector<std::string> porte_;
    std::vector<int> ritardi_;
    ProcessoScript registro_atem_;
    std::string risposta_hyperdeck_;
    std::string controlli_ = "[]";
    SistemaControlli sistema_;
    piattaforma::BloccoSospensione veglia_;
    // Held from the folder's claim at start until the records are written:
    // a second recording or a repair keeps away from the files.
    piattaforma::BloccoCartella blocco_;
    std::atomic<bool> registrando_{false};
    std::atomic<int32_t> inizio_{-1};
    std::atomic<int32_t> fine_{-1};
    std::atomic<bool> fine_fissata_{false};
    std::atomic<int> fps_{25};
    std::atomic<int32_t> tc_riferimento_{0};
    std::atomic<int64_t> tempo_riferimento_us_{0};
};

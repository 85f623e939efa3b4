// The drive write test and the CPU encode test: whether this machine can
// sustain a recording of a number of tracks, with a 30 % margin.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "checks/controlli.h"
#include "tracks/formati.h"

// A maximum lag this large marks a drive test that failed.
constexpr double ritardo_fallito_s = 1e9;

struct MisuraDisco {
    double ritardo_max_s = 0;     // worst delay of a write behind its schedule
    double scrittura_max_ms = 0;  // longest single write call
    uint64_t byte = 0;            // written in total
    double secondi = 0;           // elapsed
    std::string errore;           // why the test failed, empty when it did not
};

// Makes a new test folder inside the folder under test (creating that one
// with its parents when missing): "disk test", or "disk test 2", "disk test 3"
// … when the name is taken, so that nothing already there is ever written
// into or deleted. Empty on failure, with the operation and the system's
// reason in `errore`.
std::filesystem::path crea_cartella_prova(const std::filesystem::path& cartella, std::string& errore);

// Removes a test folder made by crea_cartella_prova, only when it is empty
// (its test files vanish when they close): whatever someone else put there
// stays. The system's reason when it was not removed, empty otherwise.
std::string rimuovi_cartella_prova(const std::filesystem::path& prova);

// One frame of one track, rounded up to a multiple of 4096 bytes.
size_t blocco_scrittura(const FormatoTraccia& f);

// Writes `file` new test files in `cartella_test` at once (a file of the same
// name already there is an error, never overwritten), each a `blocco`-byte
// block `frequenza` times a second on a fixed schedule (0: as fast as
// possible), for `secondi` or until `limite_byte` have been written in all.
// A set `annulla` ends the writers at their next block.
MisuraDisco prova_disco(const std::filesystem::path& cartella_test, int file, size_t blocco, double frequenza,
                        double secondi, uint64_t limite_byte, const std::atomic<bool>* annulla = nullptr);

// How many bytes a drive measurement may write on a volume with `libero`
// bytes free of `totale`, for `file` writers of `blocco`-byte blocks and at
// most `limite_byte`: the drive always keeps a margin free (a tenth of it,
// and at least 1 GiB, or half of a drive smaller than 2 GiB), counting the
// last block each writer may have in flight when the limit is reached. 0:
// too little room to measure.
uint64_t byte_misurabili(uint64_t libero, uint64_t totale, int file, size_t blocco, uint64_t limite_byte);

// Bytes per second the drive of `cartella` takes from `file` writers at full
// speed, writing no more than `byte_misurabili` allows; 0 when the test
// failed, took no time, was cancelled through `annulla`, or the drive has
// no room to spare. Leaves no test folder.
double velocita_disco(const std::string& cartella, int file, const FormatoTraccia& f, double secondi,
                      uint64_t limite_byte, const std::atomic<bool>* annulla = nullptr);

// The CPU test's picture: colour bars over a gradient with noise of at most
// ±`guadagno` on the luma, packed Cb Y0 Cr Y1, every byte within 16 … 235.
// The same arguments always give the same bytes.
std::vector<uint8_t> immagine_prova(int larghezza, int altezza, int guadagno);

// Frames encoded per second by `codificatori` encoders of the format at once,
// each encoding immagine_prova with that noise gain again and again, over
// `secondi`; a set `annulla` ends it within a tenth of a second and a frame
// per encoder, with the rate of the time it ran.
double prova_codifica(int codificatori, const FormatoTraccia& f, double secondi, int guadagno,
                      const std::atomic<bool>* annulla = nullptr);

// Sleeps in whole milliseconds, rounded up, until the steady clock reaches `t`.
void attendi_fino(std::chrono::steady_clock::time_point t);

// One verdict line of the drive and CPU tests.
struct Verdetto {
    Esito livello = Esito::verde;
    std::string testo;
};

// The paced drive test: the worst lag behind schedule decides.
Verdetto verdetto_disco(const MisuraDisco& m);

// The full-speed drive test against the rate the tracks need.
Verdetto verdetto_velocita(double byte_s, double richiesti_byte_s);

// One CPU variant: `volte` is the encoded rate over real time. A noisy
// picture is harder to encode than any real camera's, so it only warns.
Verdetto verdetto_cpu(const std::string& variante, double fotogrammi_s, double volte, bool alto_guadagno);

// How long the fixed parts of the full check run; the real run uses these
// defaults.
struct TempiControlli {
    double piena_velocita_s = 5;
    double cpu_s = 10;
};

// The whole console check: the machine and the folder, the drive paced for
// `secondi` and at full speed, and the CPU with `tracce` encoders; prints a
// line per verdict and "Result: LABEL", returns the overall level. A folder
// that cannot be created ends the run with a message and RED.
Esito controlli_completi(const std::string& cartella, int tracce, const FormatoTraccia& f, int secondi,
                         const TempiControlli& tempi = TempiControlli{});

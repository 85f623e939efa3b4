// Write-behind of a track's files: the writer thread hands every block the
// muxers (and the diagnostics) produce to a queue in memory, and an I/O
// thread of the track's own writes them to the drive in order, so encoding
// never waits for a drive that stalls (a NAS, a USB drive, a file system
// flushing its journal). The memory the queues may hold is shared by the
// tracks of a recording (`RiservaScrittura`); when it is spent, a track's
// writer waits for its drive as it did without write-behind: its cells fill
// and the frames that find none are dropped and counted. Every block says
// where in its file it goes, so the muxers' seeks back (the MOV's atom
// sizes, the WAV's header) land exactly where they did when written in place.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_uscita.h"

// The write-behind memory of one recording, in bytes of track data waiting
// for the drive, shared by all its tracks.
class RiservaScrittura {
  public:
    explicit RiservaScrittura(uint64_t byte) : byte_(byte) {}
    RiservaScrittura(const RiservaScrittura&) = delete;
    RiservaScrittura& operator=(const RiservaScrittura&) = delete;

    uint64_t byte() const { return byte_; }
    // Bytes waiting for the drive now, and the most that ever waited at once.
    uint64_t in_uso();
    uint64_t picco();

    // A gate every write of this recording's tracks passes just before it
    // reaches the drive: the function runs on the track's I/O thread and the
    // write waits for it to return. It stands for a destination that stalls
    // (tests); empty: no gate.
    void cancello(std::function<void()> f);

  private:
    friend class ScritturaDifferita;
    // Takes `n` bytes for a track whose queue holds `propri` bytes: at once
    // when they fit, or when the track's queue is empty (so a track always
    // moves on one block at a time, whatever the others hold: the memory is
    // bounded by the reserve plus one block per track); otherwise waits.
    void prendi(uint64_t n, const std::atomic<uint64_t>& propri);
    void rendi(uint64_t n);
    void passa_cancello();

    const uint64_t byte_;
    std::mutex m_;
    std::condition_variable liberata_;
    uint64_t in_uso_ = 0;
    uint64_t picco_ = 0;
    std::shared_ptr<const std::function<void()>> cancello_;
};

// The write-behind memory of a recording of `tracce` tracks, each writing
// `byte_secondo` bytes a second, on a machine with `totale` bytes of memory
// of which `disponibile` are available once the tracks' cells are allocated:
// what is available beyond a share kept for the system and everything else
// (2 GiB or an eighth of the memory, whichever is larger, plus 128 MiB a
// track for the encoders and the fragments the tracks allocate when they
// open), at most half the machine's memory, and never more than two minutes
// of every track's data (a drive stalled longer has failed, and a crash
// would lose all that was held back).
uint64_t riserva_per_registrazione(uint64_t totale, uint64_t disponibile, int tracce, double byte_secondo);

// The seconds of drive stall a recording rides out without dropping a frame:
// what the reserve holds of the tracks' data, plus the second the cells hold
// once it is spent.
double secondi_di_stallo(uint64_t riserva, int tracce, double byte_secondo, int celle, int fps);

// One track's write-behind: its files and the I/O thread that writes them.
// The files are opened, written and closed by one thread (the track's
// writer, or its owner once the writer has ended).
class ScritturaDifferita {
  public:
    explicit ScritturaDifferita(std::shared_ptr<RiservaScrittura> riserva);
    // Closes every file still open (waiting for its bytes) and ends the I/O thread.
    ~ScritturaDifferita();
    ScritturaDifferita(const ScritturaDifferita&) = delete;
    ScritturaDifferita& operator=(const ScritturaDifferita&) = delete;

    // Starts the I/O thread; false with the reason.
    bool avvia(std::string& errore);

    // Creates the file anew (UTF-8 path) at once, so a folder that cannot be
    // written is known before anything is queued. Its number for the calls
    // below, or -1 with the system's error number in `codice`.
    int apri(const std::string& percorso, int& codice);
    // Queues `byte` bytes for `posizione` in the file; waits only while the
    // recording's reserve is spent and this track has blocks queued. 0, or
    // the error number of an earlier write to this file that failed: once a
    // write fails, later blocks of that file are let go.
    int scrivi(int file, uint64_t posizione, const uint8_t* dati, size_t byte);
    // The error number of the first failed write of the file; 0 while none failed.
    int errore(int file);
    // Waits until the file's blocks are on the drive and closes it: 0, or
    // the first error (of a write, or of the close).
    int chiudi(int file);
    // Bytes of this track queued or being written.
    uint64_t in_coda() const { return in_coda_.load(); }

  private:
    struct Blocco {
        int file = -1;
        uint64_t posizione = 0;
        std::vector<uint8_t> dati;
    };
    struct File {
        piattaforma::FileUscita uscita;
        int errore = 0;
        size_t blocchi = 0;  // queued or being written
        bool chiuso = false;
    };

    void io();

    std::shared_ptr<RiservaScrittura> riserva_;
    std::mutex m_;  // over the queue, the files' states and `fine_`
    std::condition_variable lavoro_;
    std::condition_variable scritto_;
    std::deque<Blocco> coda_;
    std::vector<std::unique_ptr<File>> file_;
    std::atomic<uint64_t> in_coda_{0};
    bool fine_ = false;
    std::thread filo_;
};

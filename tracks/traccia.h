// One track of a recording: a ring of cells filled by the capture thread and
// a writer thread that places every frame by its timecode into the track's
// files, filling gaps and dropping late frames, so that all tracks of a
// recording stay frame-aligned.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pagine.h"
#include "tracks/file_traccia.h"
#include "tracks/formati.h"
#include "tracks/scrittura_differita.h"

// The capture facts of one frame.
struct InfoFotogramma {
    bool segnale = false;
    int32_t tc = -1;
    bool tc_dal_segnale = false;
    int64_t stream_us = 0;
    int64_t hw_us = 0;
    int64_t arrivo_us = 0;
    uint32_t coda_scheda = 0;
    int32_t audio = 0;  // audio sample frames delivered with the picture
    bool altro_formato = false;  // the source was in another format than the recording's
};

struct Contatori {
    int64_t ricevuti = 0;
    int64_t scritti = 0;
    int64_t riempiti = 0;
    int64_t neri = 0;
    int64_t scartati = 0;
    int64_t persi = 0;
    int64_t salti = 0;
    // Frames written while the source was in another format than the
    // recording's, and how many times it went into one.
    int64_t altro_formato = 0;
    int64_t cambi_formato = 0;
    int64_t ritardo_max_us = 0;
    uint32_t coda_max = 0;
};

// How many of a track's cells hold a picture (see `Traccia`).
struct StatoCelle {
    int totali = 0;         // the frames a queue can hold
    int con_immagine = 0;   // cells whose picture is resident
    int libere_pronte = 0;  // free cells with their picture, ready for the next frames
};

// A track holds `celle` cells, the frames its queue can hold while the
// writer is behind (a second by default). All have their picture at the
// start; after that only the cells a queue has lately needed keep it:
// `celle_residenti` always, and enough that `celle_scorta` free ones are
// ready ahead of the queue. A keeper
// thread gives a picture to the next cells as the queue grows, before the
// capture thread reaches them, and gives back to the system the pictures no
// queue needed for a whole window (`finestra_celle`); should the capture
// thread ever find no cell ready below the `celle`, it takes the picture
// itself (whole pages at once, about a millisecond) rather than lose the frame.
inline constexpr int celle_residenti = 8;
inline constexpr int celle_scorta = 4;

class Traccia {
  public:
    Traccia(const std::string& nome, const std::string& cartella, const FormatoTraccia& formato,
            int celle = 25);
    // A copy of the same input in the same format: it takes its frames from
    // the cells of `stessa_sorgente`, so the capture thread copies a frame
    // once for all the copies, and the cells are held until every copy has
    // written it. A copy that falls a second behind holds the cells, so its
    // siblings then lose the same frames: the copies stay alike.
    Traccia(const std::string& nome, const std::string& cartella, const FormatoTraccia& formato,
            Traccia& stessa_sorgente);
    ~Traccia();
    Traccia(const Traccia&) = delete;
    Traccia& operator=(const Traccia&) = delete;

    // Opens the files and starts writing from `inizio_tc`. `data_ora_us` is
    // the recording's start as µs since the Unix epoch, for the files' dates
    // (0: the time of the call).
    bool parti(int32_t inizio_tc, std::string& errore, int64_t data_ora_us = 0);

    // Called on the capture thread; never waits for the writer.
    void accoda(const uint8_t* immagine, int riga_byte, const int32_t* audio, const InfoFotogramma& info);
    // The same for every track of an input: tracks sharing their cells get
    // one copy of the frame between them.
    static void accoda_tutte(Traccia* const* tracce, size_t quante, const uint8_t* immagine, int riga_byte,
                             const int32_t* audio, const InfoFotogramma& info);

    void ferma();
    Contatori contatori();
    // The first failure of the track's files, with the system's reason; empty
    // while every frame reaches them.
    std::string errore();

    const std::string& nome() const { return nome_; }

    // The write-behind memory this track shares with the other tracks of its
    // recording; set before `parti`. Without one the track has a reserve of
    // its own of 0 bytes: its writer waits for every block but the one
    // being written, as if the files were written in place.
    void usa_riserva(std::shared_ptr<RiservaScrittura> r) { riserva_ = std::move(r); }

    // Frames the capture thread can still queue (free cells, with or without
    // their picture: it drops frames when none is); copies sharing their
    // cells see the same count.
    int celle_libere();
    StatoCelle stato_celle();
    // How long the cells must go unneeded before their pictures go back (10 s
    // unless changed; tests shorten it).
    void finestra_celle(std::chrono::milliseconds finestra);

    // Holds the writer before it takes its next frame, so that the queue
    // can be filled and measured (tests and benchmarks); `ferma` drains the
    // queue whether held or not.
    void trattieni(bool si);

    // Runs inside `parti` once the track takes frames and before its files
    // open, so that tests can hand frames over while the opening is held
    // back, however fast this machine opens files.
    void durante_apertura(std::function<void()> f) { durante_apertura_ = std::move(f); }

    // Runs in the keeper each time it is about to map a picture (outside
    // its lock), so that tests can send frames while a mapping is held back.
    void prima_di_mappare(std::function<void()> f);

    // Set by the end of the recording (-1 until then); `finito` tells that
    // the writer reached it.
    std::atomic<int32_t> fine{-1};
    std::atomic<bool> finito{false};

  private:
    struct Cella {
        piattaforma::BloccoPagine video;  // width x height x 2, packed as delivered; empty while unneeded
        std::vector<int32_t> audio;  // one frame of interleaved samples
        bool con_audio = false;
        int riga_byte = 0;
        InfoFotogramma info;
    };
    // The cells and which are free, shared by the copies of one input. A
    // cell is free again once every track it was queued to has written it.
    // Each list has its capacity fixed at construction, so the capture
    // thread never allocates to move a cell between them.
    struct Celle {
        std::mutex m;  // over everything below but the pictures; taken after a track's mutex, never before
        std::vector<Cella> celle;
        std::vector<int> liberi;       // stack of free cells with their picture
        std::vector<int> vuote;        // free cells without a picture
        std::vector<int> riferimenti;  // per cell: tracks still to write it
        size_t byte_immagine = 0;
        int residenti = 0;
        int scorta = 0;
        size_t meno_liberi = 0;  // fewest in `liberi` since the keeper last gave pictures back
        std::chrono::milliseconds finestra{10000};
        std::condition_variable sveglia;  // the keeper's
        bool fine = false;
        std::thread custode;  // none when every cell keeps its picture
        std::function<void()> prima_di_mappare;
        ~Celle();
        // Takes a free cell for `riceventi` tracks (-1: none), giving it a
        // picture here when the keeper has none ready, and wakes the keeper
        // when the cells ready run short. Capture thread.
        int prendi(int riceventi);
        void custodisci();
        bool da_preparare() const { return liberi.size() < static_cast<size_t>(scorta) && !vuote.empty(); }
    };

    void prepara(const FormatoTraccia& formato);
    void alloca_celle(int celle);
    void rilascia(int indice);
    void riempi(Cella& c, const uint8_t* immagine, int riga_byte, const int32_t* audio,
                const InfoFotogramma& info);
    void scrittore();
    void esamina(Cella& c);
    // Hands the diagnostics lines written so far to the file.
    void svuota_diagnostica();
    bool scrivi_file(const uint8_t* immagine, int riga_byte, const int32_t* audio);
    // A file written into a folder that was deleted or renamed takes the
    // frames with it and no write fails: the file is looked for once a second.
    void verifica_presenza();
    // Closes the files and the write-behind (errors are the caller's to take first).
    void chiudi_scrittura();
    // A start that failed: frames are no longer taken and those queued are let go.
    void rinuncia();

    std::string nome_;
    std::string cartella_;
    FormatoTraccia formato_;
    // The track's files reach the drive through its write-behind (declared
    // before the files, which write through it until they are destroyed).
    std::shared_ptr<RiservaScrittura> riserva_;
    std::unique_ptr<ScritturaDifferita> differita_;
    FileTraccia file_;
    int fps_ = 25;
    int32_t giorno_ = 0;  // frames per day: all timecode arithmetic wraps here
    int linea_byte_ = 0;  // width x 2

    std::shared_ptr<Celle> celle_;
    std::vector<int> coda_;  // ring of filled cells in arrival order
    size_t testa_ = 0;
    size_t in_coda_ = 0;

    std::mutex m_;  // over the free list, the queue, the counters, the error and the flags below
    std::condition_variable sveglia_;
    bool stop_ = false;
    bool trattenuto_ = false;
    Contatori conti_;
    bool altro_formato_prima_ = false;  // the last frame written was in another format
    std::string errore_;
    std::thread filo_;
    std::atomic<bool> in_corsa_{false};

    // Writer thread only.
    std::string percorso_mov_;
    int64_t esaminati_ = 0;
    int32_t prossimo_ = 0;
    bool iniziato_ = false;
    // A write failed: the files cannot take more, and every frame from then
    // on is counted lost instead of being handed to them.
    bool guasta_ = false;
    std::vector<uint8_t> ultima_;  // last picture with a signal, width x 2 per line
    bool ha_ultima_ = false;
    std::shared_ptr<const std::vector<uint8_t>> nero_;  // one black picture per size, for all tracks
    int diagnostica_ = -1;                  // the diagnostics file in the write-behind; -1: none
    uint64_t diagnostica_posizione_ = 0;    // its length so far
    std::string righe_;                     // lines not yet handed to the write-behind
    bool diagnostica_da_scrivere_ = false;  // `righe_` holds lines
    int64_t diagnostica_scritta_us_ = 0;    // when the buffer last went to the file
    std::function<void()> durante_apertura_;
};

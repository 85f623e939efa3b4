// One track of a recording: a ring of cells filled by the capture thread and
// a writer thread that places every frame by its timecode into the track's
// files, filling gaps and dropping late frames, so that all tracks of a
// recording stay frame-aligned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tracks/file_traccia.h"
#include "tracks/formati.h"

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
};

struct Contatori {
    int64_t ricevuti = 0;
    int64_t scritti = 0;
    int64_t riempiti = 0;
    int64_t neri = 0;
    int64_t scartati = 0;
    int64_t persi = 0;
    int64_t salti = 0;
    int64_t ritardo_max_us = 0;
    uint32_t coda_max = 0;
};

class Traccia {
public:
    Traccia(const std::string& nome, const std::string& cartella, const FormatoTraccia& formato, int celle = 25);
    ~Traccia();
    Traccia(const Traccia&) = delete;
    Traccia& operator=(const Traccia&) = delete;

    bool parti(int32_t inizio_tc, std::string& errore);

    // Called on the capture thread; never waits for the writer.
    void accoda(const uint8_t* immagine, int riga_byte, const int32_t* audio, const InfoFotogramma& info);

    void ferma();
    Contatori contatori();
    std::string errore();

    const std::string& nome() const { return nome_; }

    // Set by the end of the recording (-1 until then); `finito` tells that
    // the writer reached it.
    std::atomic<int32_t> fine{-1};
    std::atomic<bool> finito{false};

private:
    // ... implementation details
    std::string nome_;
};

// One track's files: the DNxHD/DNxHR encoder, the fragmented MOV with the
// track's audio, and the broadcast WAV beside it. Opened with an empty path
// base it is a bare encoder (used by the CPU encode test).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tracks/formati.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

// Unpacks a packed Cb Y0 Cr Y1 picture (`riga_byte` bytes per line) into
// the Y, Cb and Cr planes of planar 4:2:2 with their own line strides.
void spacchetta_422(const uint8_t* immagine, int riga_byte, int larghezza, int altezza,
                    uint8_t* const piani[3], const int passi[3]);

class FileTraccia {
  public:
    FileTraccia();
    ~FileTraccia();
    FileTraccia(const FileTraccia&) = delete;
    FileTraccia& operator=(const FileTraccia&) = delete;

    // Opens the encoder and, with a non-empty base, "<base>.mov" (and
    // "<base>.wav"). `inizio_tc` is the start timecode as a frame count.
    bool apri(const std::string& base, const FormatoTraccia& formato, int32_t inizio_tc, std::string& errore);

    // Encodes one packed Cb Y0 Cr Y1 picture and writes it with one frame's
    // worth of audio (interleaved 32-bit samples; silence when null).
    // `riga_byte` must cover the line (at least width x 2).
    bool scrivi(const uint8_t* immagine, int riga_byte, const int32_t* audio, std::string& errore);

    // Flushes the encoder, writes the trailers and frees everything. Safe
    // on a writer that never opened or is already closed.
    bool chiudi(std::string& errore);

    bool aperto() const { return aperto_; }

  private:
    struct Risorse;
    std::unique_ptr<Risorse> r_;
    bool aperto_ = false;
};

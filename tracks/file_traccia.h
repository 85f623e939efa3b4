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
class ScritturaDifferita;

// Unpacks a packed Cb Y0 Cr Y1 picture (`riga_byte` bytes per line) into
// the Y, Cb and Cr planes of planar 4:2:2 with their own line strides.
void spacchetta_422(const uint8_t* immagine, int riga_byte, int larghezza, int altezza,
                    uint8_t* const piani[3], const int passi[3]);

// The reel name a MOV's timecode track can carry for a track name: the
// name itself, cut (at a character boundary) to what the 16-bit length of
// the timecode track's name holds.
std::string nome_bobina(const std::string& nome_traccia);

// Marks the timecode tracks of a closed MOV as counting to 24 hours and
// wrapping, so that a recording through midnight reads 00:00:00:00 after
// 23:59:59:24 and not 24:00:00:00. FFmpeg's muxer never sets this flag and
// has no option for it, so the sample descriptions of the file's movie
// headers are updated in place. False (with the reason) when the file cannot
// be read or written; a file without a timecode track is left as it is.
bool segna_timecode_24_ore(const std::string& file_mov, std::string& errore);

class FileTraccia {
  public:
    FileTraccia();
    ~FileTraccia();
    FileTraccia(const FileTraccia&) = delete;
    FileTraccia& operator=(const FileTraccia&) = delete;

    // Opens the encoder and, with a non-empty base, "<base>.mov" (and
    // "<base>.wav"). `inizio_tc` is the start timecode as a frame count;
    // `data_ora_us` the recording's start in µs since the Unix epoch, the
    // date the files carry (0: the time of the call).
    bool apri(const std::string& base, const FormatoTraccia& formato, int32_t inizio_tc, std::string& errore,
              int64_t data_ora_us = 0);

    // Encodes one packed Cb Y0 Cr Y1 picture and writes it with one frame's
    // worth of audio (interleaved 32-bit samples; silence when null).
    // `riga_byte` must cover the line (at least width x 2).
    bool scrivi(const uint8_t* immagine, int riga_byte, const int32_t* audio, std::string& errore);

    // Flushes the encoder, writes the trailers and frees everything. Safe
    // on a writer that never opened or is already closed.
    bool chiudi(std::string& errore);

    bool aperto() const { return aperto_; }

    // The MOV and the WAV go through this write-behind (tracks/
    // scrittura_differita.h) instead of straight to their files; set before
    // `apri`. Null (the default): written in place by FFmpeg's own file I/O.
    void scrivi_tramite(ScritturaDifferita* s) { differita_ = s; }

  private:
    struct Risorse;
    std::unique_ptr<Risorse> r_;
    bool aperto_ = false;
    ScritturaDifferita* differita_ = nullptr;
};

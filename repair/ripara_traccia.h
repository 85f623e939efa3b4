// Repair of one track left behind by an interrupted recording: the MOV and
// the WAV beside it are cut at the last video frame that is complete in every
// file, with the audio cut to exactly the matching number of samples, written
// again by stream copy (no re-encoding) and read back to verify them.
//
// A track is examined as a whole because the tracks of a recording must stay
// frame-aligned: a MOV may hold more video than audio, the WAV (written
// separately) more or less audio than the MOV; every file of the track ends
// on the same frame C. Audio is counted in sample frames at 48 kHz.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// What reading one media file back finds.
struct Sonda {
    bool aperto = false;                    // opened and its streams understood
    std::vector<int64_t> dimensioni_video;  // byte size of every video packet, in file order
    bool audio = false;                     // it has an audio stream
    int byte_campione = 0;                  // bytes per audio sample frame (all channels)
    int64_t campioni_audio = 0;             // complete audio sample frames at 48 kHz
    std::string timecode;                   // video stream's "timecode", else the container's
};

// Reads every packet of the file. Not opened: everything else empty.
Sonda sonda(const std::filesystem::path& percorso);

// Complete audio sample frames of a list of (bytes, samples) packets: packets
// cut short at the end of the file are dropped, the rest counted.
int64_t campioni_completi(std::vector<std::pair<int64_t, int64_t>> pacchetti, int byte_campione);

// Video frames up to the last packet of full size (the most frequent size,
// the smallest among equally frequent ones); a cut-short tail is left out.
size_t fotogrammi_completi(const std::vector<int64_t>& dimensioni);

// Stream copy of `sorgente` into a new `contenitore` ("mov" or "wav") file:
// at most `limite_fotogrammi` video packets and `limite_campioni` audio
// sample frames, the last audio packet cut to size. Metadata travel with it.
bool riscrivi(const std::filesystem::path& sorgente, const std::filesystem::path& destinazione,
              const char* contenitore, int64_t limite_fotogrammi, int64_t limite_campioni,
              std::string& errore);

// True when the WAV's RIFF size still holds the placeholder of a file that
// was never closed (0xFFFFFFFF).
bool intestazione_provvisoria(const std::filesystem::path& wav);

// The WAV's "time_reference" (broadcast extension), empty when absent or unreadable.
std::string riferimento_tempo(const std::filesystem::path& wav);

// A MOV that holds no frame at all: a recording killed before its first
// fragment leaves only the file type atom (or nothing). Such a file cannot
// be opened, yet unlike a damaged file there is nothing in it to save.
bool mov_senza_fotogrammi(const std::filesystem::path& mov);

// What examining one track finds, before anything is written.
struct EsameTraccia {
    enum class Stato {
        illeggibile,       // the MOV cannot be read
        senza_fotogrammi,  // the MOV holds no frame at all
        letta,             // read: `c` frames are complete in every file
    };
    Stato stato = Stato::illeggibile;
    std::filesystem::path mov;
    std::filesystem::path wav;  // the partner's path, whether or not it exists
    bool wav_presente = false;
    Sonda sonda_mov;
    Sonda sonda_wav;
    bool frammentato = false;
    int64_t campioni_fotogramma = 1920;  // audio sample frames per video frame
    int64_t c = 0;                       // frames complete in every file of the track
};

// Reads the track and its WAV partner back. A file-system error that must
// end the whole repair (looking for the partner) leaves `errore_fs` set.
EsameTraccia esamina_traccia(const std::filesystem::path& mov, int fps, std::string& errore_fs);

// Results of `ripara_traccia`.
inline constexpr int traccia_fallita = -1;  // not repaired, or failed verification
inline constexpr int traccia_intatta = 0;   // intact, nothing written
inline constexpr int traccia_riparata = 1;  // rewritten and verified
inline constexpr int traccia_da_parte = 2;  // no frame at all: moved into "interrotti"

// Repairs the examined track, cut to at most `limite` frames (the common end
// of the recording's tracks; negative: no limit). Each replacement is written
// under a temporary name beside the file, verified, forced to the disk and
// only then renamed over the file, whose original goes into "interrotti": a
// repair stopped at any point leaves every track file whole and can be run
// again. Prints one result line per MOV and one line per file written;
// `spostati` counts the files moved into "interrotti". A file-system error
// that must end the whole repair returns -1 with `errore_fs` set.
int ripara_traccia(const EsameTraccia& esame, int64_t limite, int& spostati, std::string& errore_fs);

// Examines and repairs one track with no limit.
int ripara_traccia(const std::filesystem::path& mov, int fps, std::string& errore_fs);

// The temporary name a replacement is written under: "cam1.mov" ->
// "cam1.mov.riparazione". Never a ".mov", so a folder repair never takes it
// for a track.
std::filesystem::path nome_provvisorio(const std::filesystem::path& file);
inline constexpr const char* suffisso_provvisorio = ".riparazione";

// For tests that stop a repair where a crash could: called with "scritto"
// and the temporary file after every packet written to it, and with "da
// parte" and the file's own path after its original went into "interrotti"
// and before the replacement takes its place. None in the program.
using SpiaRiparazione = void (*)(const char* passo, const std::filesystem::path& file);
void spia_riparazione(SpiaRiparazione spia);

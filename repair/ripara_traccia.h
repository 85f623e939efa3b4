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

// Examines the MOV and its WAV partner and repairs them when needed. Returns
// 1 (repaired and verified), 0 (intact, nothing written) or -1 (failure);
// prints one result line per MOV and one line per file written. A file-system
// error that must end the whole repair (putting a file aside, looking for the
// partner) returns -1 with `errore_fs` set and prints nothing.
int ripara_traccia(const std::filesystem::path& mov, int fps, std::string& errore_fs);

// The two picture formats the recorder knows and, for each, its three codec
// settings. Every other part goes through these operations for format facts.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct FormatoVideo {
    std::string nome;
    int larghezza = 0;
    int altezza = 0;
    int fps = 0;
    bool interlacciato = false;
};

// The format of every track of a recording.
struct FormatoTraccia {
    int larghezza = 1920;
    int altezza = 1080;
    int fps = 25;
    bool interlacciato = false;
    int mbit = 185;         // codec number
    int thread = 4;         // encoder threads (a recording sets them by `fili_codificatore`)
    int canali_audio = 2;   // 2, 8 or 16
    bool wav = true;        // a broadcast WAV beside each MOV
};

// The table, in its order: "1080p25", "2160p25". Immutable, safe from any thread.
const std::vector<FormatoVideo>& formati_video();

// Exact, case-sensitive lookup.
std::optional<FormatoVideo> cerca_formato(const std::string& nome);

// True when the name is in the table and its height is 2160.
bool formato_uhd(const std::string& nome);

// The ordered codec list of the format (HD's for an unknown name).
const std::vector<int>& codec_formato(const std::string& nome);

bool codec_valido(const std::string& nome, int mbit);

// The number itself when it belongs to the format, else the codec at the same
// position in this format's list as in the other format's list, else the default.
int codec_ripiego(const std::string& nome, int mbit);

// "DNxHR HQ", "DNxHR SQ", "DNxHR LB" or "DNxHD <n>".
std::string nome_codec(int mbit);

// "dnxhr_hq", "dnxhr_sq", "dnxhr_lb", or empty when the codec has no profile.
std::string profilo_codec(int mbit);

// The track format for a table entry, with the codec after the fallback rule.
FormatoTraccia formato_traccia(const FormatoVideo& f, int mbit, int canali_audio, bool wav);

// The slice threads of each track's encoder when `tracce` tracks of this
// format record on `processori` logical processors: together the encoders
// take about four threads a processor, each at least the threads one track
// needs to keep up on its own (1 for HD, 4 for UHD) and at most those that
// still shorten its frames (4 for HD, 8 for UHD). While the tracks leave
// processors idle, more threads cost nothing that is missed and keep each
// frame short (and a track's share of a machine doing other work large);
// once they fill the processors, every extra thread is time spent waiting
// at its joins, so fewer threads then record more tracks. An unknown
// processor count (0) gives the most.
int fili_codificatore(const FormatoTraccia& f, int tracce, int processori);

/*
 * Answers questions about picture formats from one table searched by name, and picks one of two
 * codec lists by whether that name is UHD. An unknown name counts as not UHD and so gets the HD
 * list. Track settings are built from a table entry, with the codec number first passed through
 * the fallback so that it belongs to the format.
 */
#include "tracks/formati.h"

#include <algorithm>

namespace {

// Position pairs the two lists: `codec_ripiego` carries an index from one to the other, so they
// must keep equal length and matching order, default first.
const std::vector<int> codec_hd{185, 120, 36};
const std::vector<int> codec_uhd{728, 481, 149};

}  // namespace

const std::vector<FormatoVideo>& formati_video() {
    static const std::vector<FormatoVideo> tabella{
        {"1080p25", 1920, 1080, 25, false},
        {"2160p25", 3840, 2160, 25, false},
    };
    return tabella;
}

std::optional<FormatoVideo> cerca_formato(const std::string& nome) {
    for (const FormatoVideo& f : formati_video())
        if (f.nome == nome) return f;
    return std::nullopt;
}

bool formato_uhd(const std::string& nome) {
    const auto f = cerca_formato(nome);
    return f && f->altezza == 2160;
}

const std::vector<int>& codec_formato(const std::string& nome) {
    return formato_uhd(nome) ? codec_uhd : codec_hd;
}

bool codec_valido(const std::string& nome, int mbit) {
    const auto& l = codec_formato(nome);
    return std::find(l.begin(), l.end(), mbit) != l.end();
}

int codec_ripiego(const std::string& nome, int mbit) {
    if (codec_valido(nome, mbit)) return mbit;
    const auto& propria = codec_formato(nome);
    const auto& altra = formato_uhd(nome) ? codec_hd : codec_uhd;
    // For "2160p25" and 120, index 1 of the HD list gives 481; 100 is in neither list and gives
    // 728.
    const auto it = std::find(altra.begin(), altra.end(), mbit);
    if (it != altra.end()) return propria[static_cast<size_t>(it - altra.begin())];
    return propria.front();
}

std::string nome_codec(int mbit) {
    switch (mbit) {
    case 728: return "DNxHR HQ";
    case 481: return "DNxHR SQ";
    case 149: return "DNxHR LB";
    default: return "DNxHD " + std::to_string(mbit);
    }
}

std::string profilo_codec(int mbit) {
    switch (mbit) {
    case 728: return "dnxhr_hq";
    case 481: return "dnxhr_sq";
    case 149: return "dnxhr_lb";
    default: return {};
    }
}

FormatoTraccia formato_traccia(const FormatoVideo& f, int mbit, int canali_audio, bool wav) {
    FormatoTraccia t;
    t.larghezza = f.larghezza;
    t.altezza = f.altezza;
    t.fps = f.fps;
    t.interlacciato = f.interlacciato;
    t.mbit = codec_ripiego(f.nome, mbit);
    t.thread = 4;
    t.canali_audio = canali_audio;
    t.wav = wav;
    return t;
}

int fili_codificatore(const FormatoTraccia& f, int tracce, int processori) {
    const bool uhd = f.altezza > 1080;
    const int minimo = uhd ? 4 : 1;
    const int massimo = uhd ? 8 : 4;
    if (processori <= 0) return massimo;
    // Integer division: on 16 processors, 10 UHD tracks get 64 / 10 = 6 threads each; 20 tracks
    // get 3, raised to 4.
    return std::clamp(4 * processori / std::max(tracce, 1), minimo, massimo);
}

/*
 * Describes a simulated studio as JSON text for the simulated card, and measures recorded pictures
 * to find where the source changed. A test fills a Studio, usually through studio_tre_camere, and
 * writes its documento as the scenario; after the recording, luma_fotogrammi turns the video into
 * one brightness per frame and salti_luma turns those into cut positions.
 */
#include "support/studio.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/json.h"
#include "support/processo.h"

std::string Studio::indirizzo_studio_nuovo() {
    // The process id and a counter keep every test of a parallel run on an
    // address of its own, so they can all use the switcher's usual port.
    static std::atomic<int> conto{0};
    const int n = conto++;
    const int pid = int(getpid());
    return "127." + std::to_string(1 + pid % 250) + "." + std::to_string((pid / 250) % 250 + 1) + "." +
           std::to_string(1 + n % 250);
}

std::string Studio::documento() const {
    auto lista = [](const std::vector<int>& v) {
        std::string t = "[";
        for (size_t i = 0; i < v.size(); ++i) t += (i ? "," : "") + std::to_string(v[i]);
        return t + "]";
    };
    std::string d = "{\"atem\":{\"indirizzo\":" + stringa_json(indirizzo) + ",\"sorgenti\":[";
    for (size_t i = 0; i < camere.size(); ++i) d += (i ? "," : "") + stringa_json(camere[i]);
    d += "],\"aux\":" + std::to_string(aux);
    if (!instradamento.empty()) d += ",\"instradamento\":" + lista(instradamento);
    // Without a cut interval the whole "tagli" object is left out, and sequenza has no effect.
    if (ogni > 0)
        d += ",\"tagli\":{\"ogni\":" + std::to_string(ogni) + ",\"sorgenti\":" + lista(sequenza) + "}";
    d += "},\"porte\":[";
    for (size_t i = 0; i < porte.size(); ++i)
        d += std::string(i ? "," : "") + "{\"nome\":" + stringa_json(porte[i].nome) +
             ",\"da_aux\":" + std::to_string(porte[i].aux) +
             ",\"ritardo_fotogrammi\":" + std::to_string(porte[i].ritardo) + "}";
    return d + "]}";
}

Studio studio_tre_camere(int ogni) {
    Studio s;
    s.ogni = ogni;
    s.sequenza = {1, 2, 3};
    // One entry for each of the four aux outputs in the default aux; the fourth feeds no port.
    s.instradamento = {10010, 10010, 10010, 10010};
    for (int i = 1; i <= 3; ++i) s.porte.push_back({"Studio " + std::to_string(i), i, 0});
    return s;
}

std::vector<double> luma_fotogrammi(const std::filesystem::path& file) {
    constexpr int l = 64, a = 36, righe = 27;
    CartellaTemporanea t;
    const std::string grezzo = t.percorso + "/luma.gray";
    const RisultatoProcesso r =
        esegui_processo(FFMPEG_EXE,
                        {"-v", "error", "-nostdin", "-i", file.string(), "-an", "-vf",
                         "scale=64:36:flags=area,format=gray", "-f", "rawvideo", grezzo},
                        {}, {}, 300);
    std::vector<double> luma;
    // An ffmpeg failure gives an empty list, even if some frames were already written.
    if (r.codice != 0) return luma;
    std::ifstream f(grezzo, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A frame is 64 * 36 = 2304 bytes; an incomplete one at the end is dropped.
    for (size_t p = 0; p + size_t(l) * a <= b.size(); p += size_t(l) * a) {
        double somma = 0;
        // Covers 27 of 36 rows. Without the cast, values from 128 up would count as negative where
        // char is signed.
        for (int i = 0; i < l * righe; ++i) somma += static_cast<unsigned char>(b[p + size_t(i)]);
        luma.push_back(somma / (l * righe));
    }
    return luma;
}

std::vector<int> salti_luma(const std::vector<double>& luma, double soglia) {
    std::vector<int> s;
    // With the default threshold, 100, 100, 140, 140 gives only index 2. A slow fade whose steps
    // stay at 12 or less gives nothing.
    for (size_t i = 1; i < luma.size(); ++i)
        if (luma[i] - luma[i - 1] > soglia || luma[i - 1] - luma[i] > soglia) s.push_back(int(i));
    return s;
}

int fotogrammi_tc(const std::string& tc) {
    int h = 0, m = 0, s = 0, f = 0;
    if (tc.size() != 11 || std::sscanf(tc.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f) != 4) return -1;
    // "10:00:00:05" is 36000 seconds, times 25 plus 5: 900005.
    return ((h * 60 + m) * 60 + s) * 25 + f;
}

/*
 * Each question about a media file becomes one or two ffprobe runs whose text output is parsed
 * here. leggi adds the quiet flags, runs the tool and keeps the non-empty lines. Its false return
 * becomes -1 in the counting functions, so a failed run stays distinct from a missing stream,
 * which counts 0.
 */
#include "support/ffprobe.h"

#include <sstream>
#include <vector>

#include "support/processo.h"

namespace {

// ffprobe's csv lines, or nothing when it failed.
bool leggi(const std::vector<std::string>& argomenti, std::vector<std::string>& righe) {
    std::vector<std::string> a = {"-v", "error"};
    a.insert(a.end(), argomenti.begin(), argomenti.end());
    const RisultatoProcesso r = esegui_processo(FFPROBE_EXE, a);
    if (r.codice != 0) return false;
    std::istringstream s(r.uscita);
    for (std::string riga; std::getline(s, riga);)
        if (!riga.empty()) righe.push_back(riga);
    return true;
}

}  // namespace

int64_t pacchetti_video_ffprobe(const std::string& file) {
    std::vector<std::string> righe;
    if (!leggi({"-select_streams", "v:0", "-count_packets", "-show_entries", "stream=nb_read_packets", "-of",
                "csv=p=0", file},
               righe))
        return -1;
    return righe.empty() ? 0 : std::stoll(righe[0]);
}

int64_t campioni_audio_ffprobe(const std::string& file) {
    std::vector<std::string> formato;
    if (!leggi({"-select_streams", "a:0", "-show_entries", "stream=channels,bits_per_sample", "-of",
                "csv=p=0", file},
               formato))
        return -1;
    if (formato.empty()) return 0;
    const auto virgola = formato[0].find(',');
    // Channels times bits, in bytes: "2,24" gives 2 * 24 / 8 = 6 bytes per sample frame. The
    // product is the same whichever field comes first.
    const int64_t byte =
        std::stoll(formato[0].substr(0, virgola)) * std::stoll(formato[0].substr(virgola + 1)) / 8;
    std::vector<std::string> dimensioni;
    // A zero size, as when ffprobe reports 0 bits per sample, must stop here because the total is
    // divided by it below.
    if (byte <= 0 ||
        !leggi({"-select_streams", "a:0", "-show_entries", "packet=size", "-of", "csv=p=0", file},
               dimensioni))
        return -1;
    int64_t totale = 0;
    for (const auto& d : dimensioni) totale += std::stoll(d);
    return totale / byte;
}

std::string tag_ffprobe(const std::string& file, const std::string& flusso, const std::string& chiave) {
    std::vector<std::string> righe;
    std::vector<std::string> a;
    if (!flusso.empty())
        a = {"-select_streams", flusso + ":0", "-show_entries", "stream_tags=" + chiave};
    else
        a = {"-show_entries", "format_tags=" + chiave};
    // nw=1:nk=1 drops the section wrappers and the key, leaving the bare value on the line.
    a.insert(a.end(), {"-of", "default=nw=1:nk=1", file});
    if (!leggi(a, righe) || righe.empty()) return {};
    return righe[0];
}

/*
 * Runs programs inside a test's private home folder and reads back what a recording left on disk.
 * The facts of a track come from several ffprobe runs, whose plain text is reduced to a number by
 * somma_righe or to a string by valore. A fact that cannot be found keeps a recognisable value, -1
 * or an empty string, so a test sees it as a failed comparison. The remaining helpers filter text
 * lines and list folders.
 */
#include "support/registrazioni.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

void CasaProva::scenario(const std::string& documento) const {
    fs::create_directories(utente());
    // The temporary stream closes at the end of this statement, so the scenario is on disk before
    // a program is started.
    std::ofstream(utente() / "scheda simulata.json") << documento;
}

RisultatoProcesso CasaProva::esegui(const std::vector<std::string>& argomenti, const std::string& ingresso,
                                    int limite_s, const std::string& programma) const {
    return esegui_processo(programma, argomenti, {{"HOME", casa.percorso}, {"USERPROFILE", ""}}, ingresso,
                           limite_s);
}

EsitoUccisione CasaProva::esegui_e_uccidi(const std::vector<std::string>& argomenti,
                                         const std::function<bool(const std::string&)>& uccidi,
                                         int limite_s) const {
    // The leading :: is needed: inside the class the plain name finds this member, which hides the
    // free function.
    return ::esegui_e_uccidi(PELAGORA_EXE, argomenti, {{"HOME", casa.percorso}, {"USERPROFILE", ""}}, uccidi,
                             limite_s);
}

namespace {

std::string sonda(const std::vector<std::string>& argomenti) {
    // The exit code is dropped; a failed run shows only as output without the expected values.
    return esegui_processo(FFPROBE_EXE, argomenti, {}, {}, 60).uscita;
}

int64_t somma_righe(const std::string& testo) {
    std::istringstream in(testo);
    std::string riga;
    int64_t somma = 0;
    bool qualcosa = false;
    while (std::getline(in, riga)) {
        // Skips blank lines and values such as "N/A", on which stoll would throw.
        if (riga.empty() || !std::isdigit(static_cast<unsigned char>(riga[0]))) continue;
        somma += std::stoll(riga);
        qualcosa = true;
    }
    // Tells "no number at all" (-1) from a true sum of 0; "1920\n1920\n" gives 3840.
    return qualcosa ? somma : -1;
}

std::string valore(const std::string& testo, const std::string& chiave) {
    const size_t p = testo.find(chiave + "=");
    if (p == std::string::npos) return {};
    const size_t inizio = p + chiave.size() + 1;
    // For "TAG:timecode=10:00:00:05\n" the value starts at 13 and the line break is at 24, so 11
    // characters are taken. With no line break the count is huge and substr stops at the end of
    // the text.
    return testo.substr(inizio, testo.find_first_of("\r\n", inizio) - inizio);
}

}  // namespace

FattiTraccia leggi_traccia(const fs::path& base) {
    FattiTraccia f;
    // The extension is appended, not replaced, so a dot inside the track's name survives.
    const std::string mov = base.string() + ".mov";
    const std::string wav = base.string() + ".wav";
    f.fotogrammi = somma_righe(sonda({"-v", "error", "-select_streams", "v:0", "-count_packets",
                                      "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", mov}));
    f.campioni_mov = somma_righe(sonda({"-v", "error", "-select_streams", "a:0", "-show_entries",
                                        "packet=duration", "-of", "csv=p=0", mov}));
    f.timecode = valore(sonda({"-v", "error", "-show_entries", "stream_tags=timecode:format_tags=timecode",
                               "-of", "default=nw=1", mov}),
                        "TAG:timecode");
    if (fs::exists(wav)) {
        f.campioni_wav = somma_righe(sonda({"-v", "error", "-select_streams", "a:0", "-show_entries",
                                            "packet=duration", "-of", "csv=p=0", wav}));
        const std::string r = valore(
            sonda({"-v", "error", "-show_entries", "format_tags=time_reference", "-of", "default=nw=1", wav}),
            "TAG:time_reference");
        // stoll throws on an empty string, so a missing tag leaves -1.
        if (!r.empty()) f.riferimento_wav = std::stoll(r);
    }
    return f;
}

std::vector<std::string> righe_con(const std::string& testo, const std::string& contenuto) {
    std::vector<std::string> r;
    std::istringstream in(testo);
    std::string riga;
    while (std::getline(in, riga)) {
        if (riga.find(contenuto) != std::string::npos) r.push_back(riga);
    }
    return r;
}

std::vector<std::string> file_con_estensione(const fs::path& cartella, const std::string& estensione) {
    std::vector<std::string> r;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(cartella, ec)) {
        if (e.path().extension() == estensione) r.push_back(e.path().filename().string());
    }
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(r.begin(), r.end());
    return r;
}

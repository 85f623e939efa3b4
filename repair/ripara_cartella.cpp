#include "repair/ripara_cartella.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <vector>

#include "platform/file_durevoli.h"
#include "platform/percorsi.h"
#include "repair/ripara_traccia.h"

namespace fs = std::filesystem;

namespace {

// The media library's complaints about broken files are expected here and
// would bury the repair's own lines; the previous level comes back at the end.
struct SilenzioLibreria {
    int precedente = av_log_get_level();
    SilenzioLibreria() { av_log_set_level(AV_LOG_FATAL); }
    ~SilenzioLibreria() { av_log_set_level(precedente); }
    SilenzioLibreria(const SilenzioLibreria&) = delete;
    SilenzioLibreria& operator=(const SilenzioLibreria&) = delete;
};

// The name as UTF-16 code units, the order in which the tracks are repaired
// on every system. Bytes that are not UTF-8 (possible in Linux names) keep
// their place as lone low surrogates, so that every name still sorts.
std::u16string unita_utf16(const std::string& s) {
    std::u16string r;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const int seguito = b < 0x80           ? 0
                            : (b >> 5) == 0x6  ? 1
                            : (b >> 4) == 0xE  ? 2
                            : (b >> 3) == 0x1E ? 3
                                               : -1;
        char32_t cp = seguito == 0 ? b : seguito == 1 ? (b & 0x1F) : seguito == 2 ? (b & 0x0F) : (b & 0x07);
        bool valido = seguito >= 0 && i + seguito < s.size();
        for (int k = 1; valido && k <= seguito; ++k) {
            const unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c >> 6) != 0x2) valido = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!valido || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            r.push_back(static_cast<char16_t>(0xDC00 + b));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            r.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            r.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            r.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<size_t>(seguito) + 1;
    }
    return r;
}

// The ".mov" files of the folder, not recursive; false with `errore` set when
// the folder cannot be listed.
bool elenca_mov(const fs::path& cartella, std::vector<fs::path>& mov, std::string& errore) {
    std::error_code ec;
    fs::directory_iterator it(cartella, ec);
    if (ec) {
        errore = errore_file_system("directory_iterator::directory_iterator", cartella, ec);
        return false;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() != ".mov") continue;
        const fs::file_status stato = it->status(ec);
        // A link to nothing (or an entry gone since the listing) is no track.
        if (stato.type() == fs::file_type::not_found) {
            ec.clear();
            continue;
        }
        if (ec) {
            errore = errore_file_system("directory_entry::status", it->path(), ec);
            return false;
        }
        if (stato.type() == fs::file_type::regular) mov.push_back(it->path());
    }
    if (ec) {
        errore = errore_file_system("directory_iterator::operator++", cartella, ec);
        return false;
    }
    std::vector<std::pair<std::u16string, fs::path>> chiavi;
    for (auto& p : mov) chiavi.emplace_back(unita_utf16(piattaforma::utf8(p.filename())), std::move(p));
    std::sort(chiavi.begin(), chiavi.end());
    mov.clear();
    for (auto& [chiave, p] : chiavi) mov.push_back(std::move(p));
    return true;
}

// What an earlier repair that was stopped left beside the tracks: a
// replacement whose file is still there was never put in place and goes; one
// whose file is gone had been verified and the original already put aside,
// so it takes the file's place now.
bool riprendi_provvisori(const fs::path& cartella, std::string& errore) {
    std::error_code ec;
    std::vector<fs::path> provvisori;
    fs::directory_iterator it(cartella, ec);
    if (ec) {
        errore = errore_file_system("directory_iterator::directory_iterator", cartella, ec);
        return false;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() != suffisso_provvisorio) continue;
        const std::string ext = piattaforma::utf8(it->path().stem().extension());
        if ((ext == ".mov" || ext == ".wav") && it->is_regular_file(ec)) provvisori.push_back(it->path());
        ec.clear();
    }
    if (ec) {
        errore = errore_file_system("directory_iterator::operator++", cartella, ec);
        return false;
    }
    for (const fs::path& p : provvisori) {
        fs::path file = p;
        file.replace_extension();
        const fs::file_status s = fs::symlink_status(file, ec);
        if (s.type() != fs::file_type::not_found) {
            if (ec) {
                errore = errore_file_system("exists", file, ec);
                return false;
            }
            fs::remove(p, ec);
            if (ec) std::printf("⚠ %s\n", errore_file_system("remove", p, ec).c_str());
            continue;
        }
        if (!piattaforma::sostituisci_file(p, file)) {
            errore = errore_file_system("rename", p, std::error_code(errno, std::generic_category())) +
                     " (to " + piattaforma::utf8(file) + ")";
            return false;
        }
        std::printf("%s: the verified copy of an earlier repair put in its place\n",
                    piattaforma::utf8(file.filename()).c_str());
    }
    return true;
}

// Per start timecode, the frame on which every track of the recording can
// end, when the tracks would otherwise end on different frames. Tracks with
// no complete frame fail on their own and do not shorten the others.
std::map<std::string, int64_t> fine_comune(const std::vector<EsameTraccia>& esami, bool interrotta) {
    std::map<std::string, std::pair<int64_t, int64_t>> estremi;  // timecode -> shortest, longest
    if (interrotta) {
        for (const EsameTraccia& e : esami) {
            if (e.stato != EsameTraccia::Stato::letta || e.c < 1) continue;
            auto [posto, nuovo] = estremi.try_emplace(e.sonda_mov.timecode, e.c, e.c);
            if (!nuovo) {
                posto->second.first = std::min(posto->second.first, e.c);
                posto->second.second = std::max(posto->second.second, e.c);
            }
        }
    }
    std::map<std::string, int64_t> fine;
    for (const auto& [timecode, e] : estremi) {
        if (e.first == e.second) continue;
        std::printf(
            "the tracks end on different frames (%lld to %lld): all are cut to %lld, their common end\n",
            static_cast<long long>(e.first), static_cast<long long>(e.second),
            static_cast<long long>(e.first));
        fine[timecode] = e.first;
    }
    return fine;
}

}  // namespace

std::string errore_file_system(const char* operazione, const fs::path& percorso,
                               const std::error_code& codice) {
    return std::string(operazione) + " " + piattaforma::utf8(percorso) + ": " + codice.message();
}

fs::path metti_da_parte(const fs::path& file, std::string& errore) {
    const fs::path quarantena = file.parent_path() / "interrotti";
    std::error_code ec;
    fs::create_directories(quarantena, ec);
    if (ec) {
        errore = errore_file_system("create_directories", quarantena, ec);
        return {};
    }
    fs::path candidato = quarantena / file.filename();
    for (int n = 2;; ++n) {
        // An entry of any kind, a dangling link included, takes the name:
        // renaming onto it would replace it.
        const fs::file_status s = fs::symlink_status(candidato, ec);
        if (s.type() == fs::file_type::not_found) break;
        if (ec) {
            errore = errore_file_system("exists", candidato, ec);
            return {};
        }
        candidato =
            quarantena / piattaforma::percorso_utf8(piattaforma::utf8(file.stem()) + " (" + std::to_string(n) + ")" + piattaforma::utf8(file.extension()));
    }
    fs::rename(file, candidato, ec);
    if (ec) {
        errore = errore_file_system("rename", file, ec) + " (to " + piattaforma::utf8(candidato) + ")";
        return {};
    }
    return candidato;
}

int ripara_cartella(const fs::path& cartella, int fps, std::string& errore, int* file_spostati) {
    errore.clear();
    int spostati = 0;
    struct Resoconto {
        const int& spostati;
        int* fuori;
        ~Resoconto() {
            if (fuori) *fuori = spostati;
        }
    } resoconto{spostati, file_spostati};

    // Only a recording that never stopped is known to be one set of tracks
    // that must end together; a folder closed normally keeps its lengths.
    std::error_code ec;
    const bool interrotta = fs::exists(cartella / marcatore_registrazione, ec) ||
                            fs::exists(cartella / marcatore_registrazione_vecchio, ec);
    if (!riprendi_provvisori(cartella, errore)) return -1;
    std::vector<fs::path> mov;
    if (!elenca_mov(cartella, mov, errore)) return -1;

    int riparate = 0;
    bool fallita = false;
    {
        SilenzioLibreria silenzio;
        std::vector<EsameTraccia> esami;
        for (const fs::path& p : mov) {
            esami.push_back(esamina_traccia(p, fps, errore));
            if (!errore.empty()) return -1;
        }
        const std::map<std::string, int64_t> fine = fine_comune(esami, interrotta);
        for (const EsameTraccia& e : esami) {
            const auto f = fine.find(e.sonda_mov.timecode);
            const int64_t limite = e.stato == EsameTraccia::Stato::letta && f != fine.end() ? f->second : -1;
            const int esito = ripara_traccia(e, limite, spostati, errore);
            if (!errore.empty()) return -1;
            if (esito == traccia_riparata) ++riparate;
            if (esito == traccia_fallita) fallita = true;
        }
    }
    if (fallita) return -1;

    // The folder is no longer interrupted. A marker that cannot be removed
    // only means the next start examines the (now intact) tracks again.
    for (const char* nome : {riserva_registri, marcatore_registrazione, marcatore_registrazione_vecchio}) {
        fs::remove(cartella / nome, ec);
        if (ec) std::printf("⚠ %s\n", errore_file_system("remove", cartella / nome, ec).c_str());
    }
    return riparate;
}

#include "web/elenco_cartelle.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/json.h"
#include "platform/percorsi.h"
#include "platform/sistema.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t massimo_cartelle = 1000;  // a huge folder must not stall the server thread or the page

bool separatore(char c) { return c == '/' || c == static_cast<char>(fs::path::preferred_separator); }

// Without trailing separators, but never shorter than the root ("/", "C:\").
std::string senza_separatori_finali(std::string p) {
    const size_t radice = std::max<size_t>(1, piattaforma::utf8(piattaforma::percorso_utf8(p).root_path()).size());
    while (p.size() > radice && separatore(p.back())) p.pop_back();
    return p;
}

// The folder one level up: empty at the root ("/", "//", a drive's root),
// else the parent when it differs from the path itself.
std::string cartella_su(const std::string& percorso) {
    const std::string p = senza_separatori_finali(percorso);
    const fs::path cammino = piattaforma::percorso_utf8(p);
    if (!cammino.has_relative_path()) return {};
    const std::string su = senza_separatori_finali(piattaforma::utf8(cammino.parent_path()));
    return su == p ? std::string{} : su;
}

// Sub-folders that are neither hidden (the platform's own notion: a leading
// dot on Linux, the hidden or system attribute on Windows) nor links or
// junctions (the page could not open them: a link is refused as a listed
// path); mount points on Linux are ordinary folders and are listed, as
// drives are. An error part-way ends the listing with what was gathered.
std::vector<std::string> sottocartelle(const fs::path& cartella) {
    std::vector<std::string> nomi;
    std::error_code ec;
    fs::directory_iterator it(cartella, ec);
    for (; !ec && it != fs::directory_iterator() && nomi.size() < massimo_cartelle; it.increment(ec)) {
        std::string nome = piattaforma::utf8(it->path().filename());
        if (nome.empty() || piattaforma::voce_nascosta(it->path())) continue;
        std::error_code ec_tipo;
        if (fs::is_directory(it->symlink_status(ec_tipo)) && !piattaforma::e_collegamento(it->path()))
            nomi.push_back(std::move(nome));
    }
    std::sort(nomi.begin(), nomi.end());  // byte order: upper case before lower case
    return nomi;
}

}  // namespace

std::string elenco_cartelle(const std::string& percorso) {
    const std::string inizio = "{\"percorso\":" + stringa_json(percorso);
    std::error_code ec;
    // A NUL would make the system read a shorter path than the one answered.
    const bool leggibile = !percorso.empty() && percorso.find('\0') == std::string::npos;
    const fs::path cartella = leggibile ? piattaforma::percorso_utf8(percorso) : fs::path();
    if (!leggibile || !fs::is_directory(fs::symlink_status(cartella, ec)) || piattaforma::e_collegamento(cartella))
        return inizio + ",\"errore\":\"folder not found\",\"cartelle\":[]}";

    std::string r = inizio + ",\"su\":" + stringa_json(cartella_su(percorso)) + ",\"cartelle\":[";
    const std::vector<std::string> nomi = sottocartelle(cartella);
    for (size_t i = 0; i < nomi.size(); ++i) {
        if (i > 0) r += ',';
        r += stringa_json(nomi[i]);
    }
    r += "]}";
    return r;
}

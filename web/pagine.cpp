#include "web/pagine.h"

#include <algorithm>
#include <system_error>

#include "common/cartelle.h"
#include "common/json.h"
#include "platform/percorsi.h"

namespace {

namespace fs = std::filesystem;

// Page names come from request paths: only a bare file name may reach the
// file system, so no request can climb out of the page folder.
bool nome_pagina_valido(const std::string& nome) {
    if (nome.empty() || nome == "." || nome == "..") return false;
    for (const char c : nome)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32) return false;
    return true;
}

// True when `dentro` lies inside `cartella`, both already canonical.
bool contenuto_in(const fs::path& dentro, const fs::path& cartella) {
    const auto [fine_cartella, _] =
        std::mismatch(cartella.begin(), cartella.end(), dentro.begin(), dentro.end());
    return fine_cartella == cartella.end();
}

// The file's bytes when, with every link resolved, it is a regular file inside
// the folder (a link to another page is fine, one leading out is not; a FIFO
// or a device would stall the server thread). Empty otherwise.
std::string leggi_da(const fs::path& cartella, const std::string& nome) {
    std::error_code ec;
    const fs::path base = fs::canonical(cartella, ec);
    if (ec) return {};
    const fs::path file = fs::canonical(base / piattaforma::percorso_utf8(nome), ec);
    if (ec || !contenuto_in(file, base) || !fs::is_regular_file(file, ec)) return {};
    return leggi_file(file);
}

// The first non-empty copy of the file in the folders, or empty bytes.
std::string cerca_pagina(const std::vector<fs::path>& cartelle, const std::string& nome) {
    if (!nome_pagina_valido(nome)) return {};
    for (const fs::path& cartella : cartelle) {
        if (cartella.empty()) continue;
        std::string byte = leggi_da(cartella, nome);
        if (!byte.empty()) return byte;
    }
    return {};
}

std::vector<fs::path> cartelle_pagine() {
    return {cartella_programma() / "interfaccia", fs::path(PELAGORA_PAGINE_SVILUPPO)};
}

bool finisce_con(const std::string& testo, const std::string& fine) {
    return testo.size() > fine.size() && testo.compare(testo.size() - fine.size(), fine.size(), fine) == 0;
}

}  // namespace

const std::string& testo_pagina_mancante() {
    static const std::string testo =
        "<!doctype html><meta charset=utf-8><p>The page is missing from the recorder's interfaccia folder: "
        "copy the whole folder again.</p>";
    return testo;
}

std::string leggi_pagina(const std::vector<fs::path>& cartelle, const std::string& nome) {
    std::string byte = cerca_pagina(cartelle, nome);
    return byte.empty() ? testo_pagina_mancante() : byte;
}

std::string pagina(const std::string& nome) { return leggi_pagina(cartelle_pagine(), nome); }

bool file_pagina(const std::vector<fs::path>& cartelle, const std::string& percorso, std::string& corpo,
                 std::string& tipo) {
    if (percorso.size() < 2 || percorso[0] != '/') return false;
    const std::string nome = percorso.substr(1);
    std::string tipo_file;
    if (finisce_con(nome, ".js"))
        tipo_file = "text/javascript; charset=utf-8";
    else if (finisce_con(nome, ".css"))
        tipo_file = "text/css; charset=utf-8";
    else
        return false;
    std::string byte = cerca_pagina(cartelle, nome);
    if (byte.empty()) return false;
    corpo = std::move(byte);
    tipo = tipo_file;
    return true;
}

bool file_pagina(const std::string& percorso, std::string& corpo, std::string& tipo) {
    return file_pagina(cartelle_pagine(), percorso, corpo, tipo);
}

#include "web/pagine.h"

#include <algorithm>
#include <system_error>

#include "common/cartelle.h"
#include "common/json.h"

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
    const fs::path file = fs::canonical(base / nome, ec);
    if (ec || !contenuto_in(file, base) || !fs::is_regular_file(file, ec)) return {};
    return leggi_file(file);
}

}  // namespace

const std::string& testo_pagina_mancante() {
    static const std::string testo =
        "<!doctype html><meta charset=utf-8><p>The page is missing from the recorder's interfaccia folder: "
        "copy the whole folder again.</p>";
    return testo;
}

std::string leggi_pagina(const std::vector<fs::path>& cartelle, const std::string& nome) {
    if (nome_pagina_valido(nome)) {
        for (const fs::path& cartella : cartelle) {
            if (cartella.empty()) continue;
            std::string byte = leggi_da(cartella, nome);
            if (!byte.empty()) return byte;
        }
    }
    return testo_pagina_mancante();
}

std::string pagina(const std::string& nome) {
    return leggi_pagina({cartella_programma() / "interfaccia", fs::path(PELAGORA_PAGINE_SVILUPPO)}, nome);
}

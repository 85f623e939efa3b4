#include "settings/setup.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "common/cartelle.h"
#include "common/file_atomico.h"
#include "common/json.h"
#include "platform/percorsi.h"

namespace {

namespace fs = std::filesystem;

const std::string estensione = ".json";

std::string non_trovato(const std::string& nome) { return "setup \"" + nome + "\" not found"; }

// The file of a setup whose name passed the rule. The rule keeps separators
// and "." or ".." out; control bytes are refused here as well, since a NUL
// would cut the path short and Windows refuses all of them in file names.
// Empty when the name cannot be a file name.
fs::path file_setup(const std::string& nome) {
    for (const char c : nome)
        if (static_cast<unsigned char>(c) < 32) return {};
    return cartella_setup() / piattaforma::percorso_utf8(nome + estensione);
}

}  // namespace

fs::path cartella_setup() {
    const fs::path cartella = cartella_utente() / "setup";
    std::error_code ec;
    fs::create_directories(cartella, ec);  // a failure shows when the file inside is used
    return cartella;
}

std::string nome_setup_valido(const std::string& nome) {
    if (nome.empty() || nome.size() > 60) return "the setup name must be 1 to 60 characters";
    if (nome.find_first_of("\\/:*?\"<>|") != std::string::npos)
        return "the setup name cannot contain \\ / : * ? \" < > |";
    if (nome.front() == ' ' || nome.back() == ' ' || nome.back() == '.')
        return "the setup name cannot start or end with a space or end with a dot";
    return {};
}

std::string salva_setup(Impostazioni& imp, const std::string& nome) {
    if (std::string errore = nome_setup_valido(nome); !errore.empty()) return errore;
    Impostazioni copia = imp;
    copia.nome.clear();
    copia.setup = nome;
    const fs::path file = file_setup(nome);
    if (file.empty() || !scrivi_file_atomico(file, testo_impostazioni(copia)))
        return "could not write the setup file";
    imp.setup = nome;
    salva_impostazioni(imp);
    return {};
}

std::string carica_setup(Impostazioni& imp, const std::string& nome) {
    if (std::string errore = nome_setup_valido(nome); !errore.empty()) return errore;
    const fs::path file = file_setup(nome);
    const std::string testo = file.empty() ? std::string{} : leggi_json(file);
    if (testo.empty()) return non_trovato(nome);
    const std::string nome_registrazione = imp.nome;
    const int porta = imp.porta;
    leggi_impostazioni(imp, testo);
    imp.nome = nome_registrazione;
    imp.porta = porta;
    imp.setup = nome;  // the name it was loaded under, whatever the file says
    salva_impostazioni(imp);
    return {};
}

std::string cancella_setup(Impostazioni& imp, const std::string& nome) {
    if (std::string errore = nome_setup_valido(nome); !errore.empty()) return errore;
    const fs::path file = file_setup(nome);
    std::error_code ec;
    // Only a file (or a link) is deleted: a folder of that name is not a setup.
    if (file.empty() || fs::is_directory(fs::symlink_status(file, ec)) || !fs::remove(file, ec))
        return non_trovato(nome);
    if (imp.setup == nome) {
        imp.setup.clear();
        salva_impostazioni(imp);
    }
    return {};
}

std::string elenco_setup() {
    std::vector<std::string> nomi;
    std::error_code ec;
    fs::directory_iterator it(cartella_setup(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string file = piattaforma::utf8(it->path().filename());
        if (file.size() < estensione.size() ||
            file.compare(file.size() - estensione.size(), std::string::npos, estensione) != 0)
            continue;
        std::error_code ec_tipo;
        if (it->is_directory(ec_tipo)) continue;
        nomi.push_back(file.substr(0, file.size() - estensione.size()));
    }
    std::sort(nomi.begin(), nomi.end());  // byte order: upper case before lower case
    std::string r = "[";
    for (size_t i = 0; i < nomi.size(); ++i) {
        if (i > 0) r += ',';
        r += stringa_json(nomi[i]);
    }
    r += ']';
    return r;
}

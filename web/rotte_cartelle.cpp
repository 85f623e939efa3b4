// "/cartelle" lists the sub-folders of a folder for the destination chooser;
// "/crea" makes a new folder (and its missing parents) there.
#include <filesystem>
#include <system_error>

#include "common/json.h"
#include "platform/percorsi.h"
#include "web/elenco_cartelle.h"
#include "web/parametri.h"
#include "web/rotte.h"

namespace fs = std::filesystem;

bool rotte_cartelle(StatoInterfaccia&, Richiesta& r) {
    if (r.percorso == "/cartelle") {
        r.corpo = elenco_cartelle(parametro(r.query, "percorso"));
        return true;
    }
    if (r.percorso != "/crea") return false;
    const std::string percorso = parametro(r.query, "percorso");
    std::error_code ec;
    std::string motivo;
    if (percorso.empty()) {
        motivo = "no folder given";
    } else if (percorso.find('\0') != std::string::npos) {
        // The system would stop reading at the NUL and make a shorter path.
        motivo = "the name contains a NUL byte";
    } else {
        fs::create_directories(piattaforma::percorso_utf8(percorso), ec);
        if (ec)
            motivo = ec.message();
        else if (!fs::is_directory(piattaforma::percorso_utf8(percorso), ec))
            motivo = "a file of that name is in the way";
    }
    if (!motivo.empty()) {
        r.rifiuto = rifiuto_fallito;
        r.corpo = "{\"errore\":" + stringa_json("cannot create the folder: " + motivo) + "}";
        return true;
    }
    r.corpo = "{\"ok\":true}";
    return true;
}

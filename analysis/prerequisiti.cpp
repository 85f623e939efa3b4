/*
 * Checks which outside software is absent and reports it as JSON, and keeps the list of items the
 * operator chose to skip. A fixed table supplies the texts, the links and the ids; the ids tie the
 * report to the skip file, which accepts only those in the table. The report does not consult the
 * skip file: a skipped item is still listed as missing, and the two lists are read separately.
 */
#include "analysis/prerequisiti.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "analysis/inventario.h"
#include "common/cartelle.h"
#include "common/json.h"
#include "platform/macchina.h"
#include "platform/percorsi.h"
#include "platform/sistema.h"

namespace fs = std::filesystem;

namespace {

struct Prerequisito {
    const char* id;
    const char* nome;
    const char* perche;
    bool essenziale;
    const char* link;
};

// prerequisiti() picks these rows by position, 0 to 3, so a row moved or inserted changes which
// item it reports. The ids end up in the skip file, where a renamed one would leave its old lines
// behind.
const Prerequisito tabella[] = {
    {"desktop_video", "Blackmagic Desktop Video 16 or later",
     "The driver of the DeckLink cards: without it the recorder sees no inputs and cannot record.", true,
     "https://www.blackmagicdesign.com/support/family/capture-and-playback"},
    {"resolve", "DaVinci Resolve Studio",
     "Builds the Resolve project with the multicam clip and the cut timeline at the end of each recording. "
     "Without "
     "it you still get FCPXML, Premiere XML and EDL.",
     false, "https://www.blackmagicdesign.com/products/davinciresolve"},
    // The desktop window on Linux shows its page through WebKitGTK.
    {"webview2", "WebKitGTK web view",
     "Gives the recorder its own window. Without it the recorder opens in the web browser, which works the "
     "same.",
     false, "https://webkitgtk.org/"},
    {"python", "Python 3",
     "Runs the ATEM cut log, the editing projects at the end of each recording, the input map and the delay "
     "measurement. Without it the recorder still records, without cuts and without projects.",
     false, piattaforma::pagina_python},
};

fs::path file_saltati() { return cartella_utente() / "prerequisites skipped.txt"; }

// The reason is passed apart from the row so that the driver's entry can put the installed version
// in front of it.
std::string voce(const Prerequisito& p, const std::string& perche) {
    return std::string("{\"id\":") + stringa_json(p.id) + ",\"nome\":" + stringa_json(p.nome) +
           ",\"perche\":" + stringa_json(perche) + ",\"essenziale\":" + (p.essenziale ? "true" : "false") +
           ",\"link\":" + stringa_json(p.link) + "}";
}

}  // namespace

std::string prerequisiti(DriverCattura* driver) {
    const InventarioDeckLink inv = inventario_decklink(driver);
    std::string mancanti;
    auto aggiungi = [&](const std::string& v) { mancanti += (mancanti.empty() ? "" : ",") + v; };
    // atol reads only the leading digits: "15.3" gives 15 and is listed, "16.0" gives 16 and is
    // not. An empty version gives 0, so an unknown one is listed too, with the plain reason
    // because there is no number to show.
    if (!inv.driver || std::atol(inv.versione.c_str()) < 16)
        aggiungi(
            voce(tabella[0], inv.driver && !inv.versione.empty()
                                 ? "Installed version " + inv.versione + " is too old. " + tabella[0].perche
                                 : std::string(tabella[0].perche)));
    bool resolve = false;
    std::error_code ec;
    // One existing path is enough. The error code overload makes a path that cannot be examined
    // count as absent instead of throwing.
    for (const std::string& p : piattaforma::percorsi_modulo_resolve())
        resolve = resolve || fs::exists(piattaforma::percorso_utf8(p), ec);
    if (!resolve) aggiungi(voce(tabella[1], tabella[1].perche));
    if (piattaforma::vista_web_nel_programma() && !piattaforma::vista_web_presente())
        aggiungi(voce(tabella[2], tabella[2].perche));
    std::error_code ec_python;
    // Either Python will do, the one in the program folder or one on the system; the entry appears
    // only when both are absent.
    if (!fs::exists(cartella_programma() / piattaforma::python_del_programma(), ec_python) &&
        piattaforma::python_di_sistema().empty())
        aggiungi(voce(tabella[3], tabella[3].perche));
    return "{\"desktop_video\":" + stringa_json(inv.versione) + ",\"mancanti\":[" + mancanti + "]}";
}

std::string link_di(const std::string& id) {
    for (const Prerequisito& p : tabella)
        if (id == p.id) return p.link;
    return {};
}

void salta_prerequisito(const std::string& id) {
    // The link lookup doubles as the test for a known id. Skipping the same id twice appends it
    // twice, and saltati_json() returns both.
    if (link_di(id).empty()) return;
    scrivi_file(file_saltati(), leggi_file(file_saltati()) + id + "\n");
}

std::string saltati_json() {
    const std::string testo = leggi_file(file_saltati());
    std::string t = "[";
    size_t a = 0;
    bool primo = true;
    while (a < testo.size()) {
        size_t b = testo.find('\n', a);
        // A last line without a newline still counts: its end becomes the text's end, and the step
        // past it then ends the loop.
        if (b == std::string::npos) b = testo.size();
        std::string riga = testo.substr(a, b - a);
        if (!riga.empty() && riga.back() == '\r') riga.pop_back();
        if (!riga.empty()) {
            t += (primo ? "" : ",") + stringa_json(riga);
            primo = false;
        }
        a = b + 1;
    }
    return t + "]";
}

// The work after a recording: "/progetto" builds the editing project of the
// last recording (web/progetto.h); "/hyperdeck/elenco" lists the clips of a
// folder copied from a HyperDeck with the recording each one matches by
// timecode ("clip_hyperdeck.py"), and "/hyperdeck/usa" keeps the operator's
// choice in "hyperdeck.json" and builds the project again with those clips;
// "/rapporto/anteprima" and "/rapporto/crea" show and make the test report
// ("rapporto_prova.py") and, once made, open its folder and a mail to us.
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/cartelle.h"
#include "common/json.h"
#include "devices/script.h"
#include "platform/apri.h"
#include "platform/percorsi.h"
#include "web/host.h"
#include "web/parametri.h"
#include "web/progetto.h"
#include "web/rotte.h"

#ifndef PELAGORA_INDIRIZZO_RAPPORTO
#define PELAGORA_INDIRIZZO_RAPPORTO "pelagora-beta@example.com"
#endif

namespace fs = std::filesystem;

const char* const indirizzo_rapporto = PELAGORA_INDIRIZZO_RAPPORTO;

namespace {

constexpr int limite_clip_ms = 120000;
constexpr int limite_rapporto_ms = 180000;
constexpr size_t nota_massima = 8000;

void rifiuta(Richiesta& r, int marca, const std::string& corpo) {
    r.rifiuto = marca;
    r.corpo = corpo;
}

std::string errore_json(const std::string& testo) { return "{\"errore\":" + stringa_json(testo) + "}"; }

bool esiste(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::string cartella_ultima(StatoInterfaccia& s) {
    std::lock_guard<std::mutex> l(s.blocco);
    return s.registrazione ? s.registrazione->parametri().cartella : std::string();
}

void progetto(StatoInterfaccia& s, Richiesta& r) {
    if (s.fase.load() != fase_ferma)
        return rifiuta(r, rifiuto_conflitto,
                       "{\"errore\":\"the project can be built only when recording is stopped\"}");
    if (!s.registrazione)
        return rifiuta(r, rifiuto_conflitto, "{\"errore\":\"no recording to build it from\"}");
    const fs::path cartella = piattaforma::percorso_utf8(cartella_ultima(s));
    if (!esiste(cartella / "atem.jsonl"))
        return rifiuta(r, rifiuto_conflitto,
                       "{\"errore\":\"no ATEM log: the Resolve project cannot be built\"}");
    std::lock_guard<std::mutex> l(s.blocco);
    controlla_progetto(s);
    if (s.progetto_stato == progetto_in_corso)
        return rifiuta(r, rifiuto_conflitto, "{\"errore\":\"the project is already being built\"}");
    avvia_progetto(s, cartella);
    r.corpo = "{\"ok\":true}";
}

// The refusals "/hyperdeck/elenco" and "/hyperdeck/usa" share; true when the
// two folders may be used.
bool cartelle_hyperdeck(Richiesta& r, const std::string& registrazione, const std::string& cartella) {
    std::error_code ec;
    if (registrazione.empty() || !esiste(piattaforma::percorso_utf8(registrazione) / "atem.jsonl")) {
        rifiuta(r, rifiuto_conflitto, "{\"errore\":\"the recording folder has no ATEM log\"}");
        return false;
    }
    if (cartella.empty() || !fs::is_directory(piattaforma::percorso_utf8(cartella), ec)) {
        rifiuta(r, rifiuto_conflitto, "{\"errore\":\"HyperDeck clip folder not found\"}");
        return false;
    }
    if (registrazione.find('"') != std::string::npos || cartella.find('"') != std::string::npos) {
        rifiuta(r, rifiuto_conflitto, "{\"errore\":\"invalid folder name\"}");
        return false;
    }
    return true;
}

void elenco_hyperdeck(StatoInterfaccia& s, Richiesta& r) {
    const std::string registrazione = parametro(r.query, "registrazione");
    const std::string cartella = parametro(r.query, "cartella");
    if (!cartelle_hyperdeck(r, registrazione, cartella)) return;
    std::string errore;
    const std::string uscita =
        esegui_script("clip_hyperdeck.py",
                      std::vector<std::string>{"--registrazione", registrazione, "--cartella", cartella},
                      limite_clip_ms, errore, s.programma);
    const size_t inizio = uscita.find('{');
    if (!errore.empty() || inizio == std::string::npos)
        return rifiuta(r, rifiuto_fallito,
                       errore_json(errore.empty() ? "no answer from clip_hyperdeck.py" : errore));
    r.corpo = uscita.substr(inizio);
}

void usa_hyperdeck(StatoInterfaccia& s, Richiesta& r) {
    const std::string registrazione = parametro(r.query, "registrazione");
    const std::string cartella = parametro(r.query, "cartella");
    const std::string abbinamenti = parametro(r.query, "abbinamenti");
    if (!cartelle_hyperdeck(r, registrazione, cartella)) return;
    if (s.fase.load() != fase_ferma)
        return rifiuta(r, rifiuto_conflitto,
                       "{\"errore\":\"the project can be built only when recording is stopped\"}");
    for (char c : abbinamenti)
        if (c == '"' || static_cast<unsigned char>(c) < 0x20)
            return rifiuta(r, rifiuto_conflitto, "{\"errore\":\"invalid assignments\"}");
    std::lock_guard<std::mutex> l(s.blocco);
    controlla_progetto(s);
    if (s.progetto_stato == progetto_in_corso)
        return rifiuta(r, rifiuto_conflitto, "{\"errore\":\"the project is already being built\"}");
    const fs::path file = piattaforma::percorso_utf8(registrazione) / "hyperdeck.json";
    if (!abbinamenti.empty()) {
        if (!scrivi_file(file, "{\"cartella\": " + stringa_json(cartella) +
                                   ", \"abbinamenti\": " + stringa_json(abbinamenti) + "}\n"))
            return rifiuta(r, rifiuto_fallito,
                           "{\"errore\":\"could not write hyperdeck.json in the recording folder\"}");
    } else {
        std::error_code ec;
        fs::remove(file, ec);
    }
    avvia_progetto(s, piattaforma::percorso_utf8(registrazione));
    r.corpo = "{\"ok\":true}";
}

// At most `massimo` bytes, never ending inside a UTF-8 character.
std::string taglia_utf8(const std::string& testo, size_t massimo) {
    if (testo.size() <= massimo) return testo;
    size_t n = massimo;
    while (n > 0 && (static_cast<unsigned char>(testo[n]) & 0xC0) == 0x80) --n;
    return testo.substr(0, n);
}

void rapporto(StatoInterfaccia& s, Richiesta& r, bool crea) {
    const fs::path nota_file = cartella_utente() / "nota rapporto.txt";
    const std::string nota = parametro(r.query, "nota");
    if (!nota.empty()) {
        scrivi_file(nota_file, taglia_utf8(nota, nota_massima));
    } else {
        std::error_code ec;
        fs::remove(nota_file, ec);
    }
    std::string cartella = cartella_ultima(s);
    if (cartella.find('"') != std::string::npos) cartella.clear();
    std::vector<std::string> argomenti{"--versione", versione_programma};
    if (!cartella.empty()) argomenti.insert(argomenti.end(), {"--registrazione", cartella});
    if (crea) argomenti.insert(argomenti.end(), {"--uscita", piattaforma::utf8(cartella_utente() / "test reports")});
    std::string errore;
    const std::string uscita =
        esegui_script("rapporto_prova.py", argomenti, limite_rapporto_ms, errore, s.programma);
    const size_t inizio = uscita.find('{');
    const size_t fine = uscita.rfind('}');
    if (!errore.empty() || inizio == std::string::npos || fine == std::string::npos || fine < inizio)
        return rifiuta(r, rifiuto_fallito,
                       errore_json(errore.empty() ? "no answer from rapporto_prova.py" : errore));
    std::string risposta = uscita.substr(inizio, fine - inizio + 1);
    if (!crea) {
        r.corpo = risposta;
        return;
    }
    // The file manager shows the folder that holds the archive.
    const std::string file = valore_json(risposta, "file");
    if (!file.empty()) piattaforma::apri_con_sistema(piattaforma::utf8(piattaforma::percorso_utf8(file).parent_path()));
    const std::string oggetto = std::string("Pelagora test report ") + versione_programma;
    const std::string corpo =
        "Hi Brenvolo,\n\nattached is my Pelagora test report: " + valore_json(risposta, "nome") +
        "\n(it is in the folder that has just opened).\n\nSwitcher model:\nDeckLink "
        "cards:\nWhat I tested:\nWhat went wrong, if anything:\n\n";
    const std::string collegamento = collegamento_posta(indirizzo_rapporto, oggetto, corpo);
    const bool posta = piattaforma::apri_con_sistema(collegamento) == piattaforma::EsitoApertura::aperto;
    risposta.insert(risposta.size() - 1, std::string(",\"posta\":") + (posta ? "true" : "false") +
                                             ",\"indirizzo\":" + stringa_json(indirizzo_rapporto) +
                                             ",\"oggetto\":" + stringa_json(oggetto));
    r.corpo = risposta;
}

}  // namespace

std::string codifica_posta(const std::string& testo) {
    static const char cifre[] = "0123456789ABCDEF";
    std::string uscita;
    for (char c : testo) {
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
            b == '.' || b == '_' || b == '~') {
            uscita += c;
        } else if (b == '\n') {
            uscita += "%0D%0A";
        } else {
            uscita += '%';
            uscita += cifre[b >> 4];
            uscita += cifre[b & 15];
        }
    }
    return uscita;
}

std::string collegamento_posta(const std::string& indirizzo, const std::string& oggetto,
                               const std::string& corpo) {
    return "mailto:" + indirizzo + "?subject=" + codifica_posta(oggetto) + "&body=" + codifica_posta(corpo);
}

bool rotte_progetto(StatoInterfaccia& s, Richiesta& r) {
    if (r.percorso == "/progetto") {
        progetto(s, r);
        return true;
    }
    if (r.percorso == "/hyperdeck/elenco") {
        elenco_hyperdeck(s, r);
        return true;
    }
    if (r.percorso == "/hyperdeck/usa") {
        usa_hyperdeck(s, r);
        return true;
    }
    if (r.percorso == "/rapporto/anteprima" || r.percorso == "/rapporto/crea") {
        rapporto(s, r, r.percorso == "/rapporto/crea");
        return true;
    }
    return false;
}

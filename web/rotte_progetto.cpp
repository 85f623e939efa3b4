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
    // A recording without a switcher's cut log still gets its project: the
    // builder makes the multicam clip, the markers and a timeline to cut from.
    const fs::path cartella = piattaforma::percorso_utf8(cartella_ultima(s));
    std::lock_guard<std::mutex> l(s.blocco);
    controlla_progetto(s);
    if (s.progetto_stato == progetto_in_corso)
        return rifiuta(r, rifiuto_conflitto, "{\"errore\":\"the project is already being built\"}");
    avvia_progetto(s, cartella);
    r.corpo = "{\"ok\":true}";
}

// The refusals "/hyperdeck/elenco" and "/hyperdeck/usa" share; true when the
// two folders may be used.
// A folder this recorder recorded into: its record "registrazione.json" and
// the cut log "atem.jsonl", when there is one, are files (not folders, links
// or other things that "/crea" or anyone could have put there), and the
// record is ours.
// Only such a folder receives "hyperdeck.json" and the builder's files.
bool cartella_di_registrazione(const fs::path& cartella) {
    std::error_code ec;
    const fs::path record = cartella / "registrazione.json";
    if (!fs::is_directory(fs::symlink_status(cartella, ec)) || !fs::is_regular_file(fs::symlink_status(record, ec)))
        return false;
    // A cut log, when there is one, is a file: not a folder "/crea" made.
    const fs::file_status registro = fs::symlink_status(cartella / "atem.jsonl", ec);
    if (fs::exists(registro) && !fs::is_regular_file(registro)) return false;
    return valore_json(leggi_file(record), "programma") == "Pelagora";
}

bool cartelle_hyperdeck(Richiesta& r, const std::string& registrazione, const std::string& cartella) {
    std::error_code ec;
    const bool nul = registrazione.find('\0') != std::string::npos || cartella.find('\0') != std::string::npos;
    // A recording without a switcher takes HyperDeck clips too: its project
    // is built all the same.
    if (registrazione.empty() || nul || !cartella_di_registrazione(piattaforma::percorso_utf8(registrazione))) {
        rifiuta(r, rifiuto_conflitto, "{\"errore\":\"not a recording folder made by this recorder\"}");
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

// The scripts of these routes take up to minutes: their answers are worked
// out away from the page server's thread, which goes on answering (a STOP
// above all). Refused when too many are being worked on already.
bool differisci(StatoInterfaccia& s, Richiesta& r, Marcatore::Differita lavoro) {
    if (s.marcatore->differisci(std::move(lavoro))) return true;
    rifiuta(r, rifiuto_conflitto,
            "{\"errore\":\"the recorder is busy with other long requests: try again\"}");
    return false;
}

std::string clip_hyperdeck(const std::string& registrazione, const std::string& cartella,
                           const std::filesystem::path& programma) {
    std::string errore;
    const std::string uscita =
        esegui_script("clip_hyperdeck.py",
                      std::vector<std::string>{"--registrazione", registrazione, "--cartella", cartella},
                      limite_clip_ms, errore, programma);
    const size_t inizio = uscita.find('{');
    if (!errore.empty() || inizio == std::string::npos)
        return errore_json(errore.empty() ? "no answer from clip_hyperdeck.py" : errore);
    return uscita.substr(inizio);
}

void elenco_hyperdeck(StatoInterfaccia& s, Richiesta& r) {
    const std::string registrazione = parametro(r.query, "registrazione");
    const std::string cartella = parametro(r.query, "cartella");
    if (!cartelle_hyperdeck(r, registrazione, cartella)) return;
    differisci(s, r, [registrazione, cartella, programma = s.programma] {
        return clip_hyperdeck(registrazione, cartella, programma);
    });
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

std::string fai_rapporto(const std::vector<std::string>& argomenti, bool crea,
                         const std::filesystem::path& programma);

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
    if (crea) argomenti.insert(argomenti.end(), {"--uscita", (cartella_utente() / "test reports").string()});
    differisci(s, r, [argomenti, crea, programma = s.programma] {
        return fai_rapporto(argomenti, crea, programma);
    });
}

std::string fai_rapporto(const std::vector<std::string>& argomenti, bool crea,
                         const std::filesystem::path& programma) {
    std::string errore;
    const std::string uscita =
        esegui_script("rapporto_prova.py", argomenti, limite_rapporto_ms, errore, programma);
    const size_t inizio = uscita.find('{');
    const size_t fine = uscita.rfind('}');
    if (!errore.empty() || inizio == std::string::npos || fine == std::string::npos || fine < inizio)
        return errore_json(errore.empty() ? "no answer from rapporto_prova.py" : errore);
    std::string risposta = uscita.substr(inizio, fine - inizio + 1);
    if (!crea) return risposta;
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
    return risposta;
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

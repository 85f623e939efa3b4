// The system check and what belongs to it: its progress and document, its
// start, the step on to the recorder page, the drive list and measurement,
// the network search and the prerequisites. The work itself is done in
// analysis/ and devices/; these routes check, start and answer.
#include <cstdio>

#include "analysis/analisi.h"
#include "analysis/prerequisiti.h"
#include "common/cartelle.h"
#include "common/json.h"
#include "devices/ricerca_rete.h"
#include "platform/apri.h"
#include "web/host.h"
#include "web/parametri.h"
#include "web/rotte.h"

namespace {

const char* vero(bool b) { return b ? "true" : "false"; }

// The body is sent as given, so it must already be valid JSON; texts known only at run time go
// through stringa_json instead.
void rifiuta(Richiesta& r, int marca, const char* corpo) {
    r.rifiuto = marca;
    r.corpo = corpo;
}

// Takes s.blocco so that speed and folder belong to the same measurement; callers must not hold
// it. The speed is -1 from the start of a measurement until its worker stores a result.
std::string documento_misura(StatoInterfaccia& s) {
    std::lock_guard<std::mutex> l(s.blocco);
    return std::string("{\"in_corso\":") + vero(s.misura_in_corso.load()) +
           ",\"mb_s\":" + numero_json(s.misura_mb_s, 0) + ",\"cartella\":" + stringa_json(s.misura_cartella) +
           "}";
}

}  // namespace

bool avvia_controllo(StatoInterfaccia& s, std::string& errore) {
    if (!avvia_analisi(s.analisi, macchina_reale(s.driver.get()), s.impostazioni.atem,
                       s.impostazioni.hyperdeck, s.impostazioni.porta, errore))
        return false;
    // Set only after a successful start, because it switches "/analisi" from the saved document to
    // the live state. A failed first start leaves the saved one in view.
    s.analisi_avviata = true;
    return true;
}

void ferma_lavori_concorrenti(StatoInterfaccia& s) {
    std::string fermati;
    // The check is named in the message only if annulla_analisi reports that it cancelled it.
    if (s.analisi.in_corso.load() && annulla_analisi(s.analisi)) fermati = "the system check";
    if (s.misura_in_corso.load()) {
        // The flag goes up before the wait: the worker was given its address, and waiting first
        // would last the whole measurement.
        s.annulla_misura = true;
        s.thread_misura.attendi();
        // With both stopped the message reads "REC stopped the system check and the drive
        // measurement: run it again after the recording".
        fermati += (fermati.empty() ? "" : " and ") + std::string("the drive measurement");
    }
    std::string testo;
    if (!fermati.empty()) {
        testo = "REC stopped " + fermati + ": run it again after the recording";
        std::printf("%s\n", testo.c_str());
        std::fflush(stdout);
    }
    // Stored even when nothing was stopped: the empty text removes the message of an earlier
    // recording.
    std::lock_guard<std::mutex> l(s.blocco);
    s.lavori_fermati = testo;
}

void avvia_ricerca(StatoInterfaccia& s) {
    // The exchange tests and claims in one step, so two calls cannot both start a search. The
    // later one returns quietly and "/cerca" still answers ok.
    if (s.cerca_in_corso.exchange(true)) return;
    const bool partito = s.thread_cerca.avvia([&s] {
        const RisultatoRicerca r = cerca_in_rete();
        std::printf("%s\n", riga_ricerca(r).c_str());
        std::fflush(stdout);
        {
            std::lock_guard<std::mutex> l(s.blocco);
            s.trovati_atem = r.atem;
            s.trovati_hyperdeck = r.hyperdeck;
        }
        // Set after the results are stored and before the running flag falls, so whoever sees the
        // search ended finds its results ready.
        s.cerca_pronta = true;
        s.cerca_in_corso = false;
    });
    // Gives the claim back; otherwise every later search would be turned away.
    if (!partito) s.cerca_in_corso = false;
}

bool rotte_analisi(StatoInterfaccia& s, Richiesta& r) {
    if (r.percorso == "/analisi") {
        std::string fonte;
        if (!s.analisi_avviata) {
            fonte = leggi_file(cartella_utente() / "macchina.json");
        } else {
            fonte = stato_analisi(s.analisi);
        }
        // Text without a brace cannot be joined to the answer below, so it is replaced by a
        // document saying that no check was made.
        if (fonte.find('{') == std::string::npos) fonte = "{\"in_corso\":false,\"mai\":true}";
        // Splices two objects: the source loses everything up to its first brace, and its own
        // closing brace ends the answer. It needs at least one member, or the comma before it
        // would be left hanging.
        r.corpo = "{\"perche\":" + stringa_json(s.perche) + ",\"da_controllare\":" + vero(s.da_controllare) +
                  ",\"accettato\":" + vero(s.accettato) + "," + fonte.substr(fonte.find('{') + 1);
        return true;
    }
    if (r.percorso == "/analisi/avvia") {
        if (s.fase.load() != fase_ferma) {
            rifiuta(r, rifiuto_conflitto, "{\"errore\":\"the system check cannot run while recording\"}");
            return true;
        }
        std::string errore;
        if (!avvia_controllo(s, errore)) {
            r.rifiuto = rifiuto_fallito;
            r.corpo = "{\"errore\":" + stringa_json(errore) + "}";
            return true;
        }
        r.corpo = "{\"ok\":true}";
        return true;
    }
    if (r.percorso == "/apri") {
        s.accettato = true;
        // The preview is opened only when there are no inputs or no open format, so repeating the
        // request leaves a working preview alone.
        if (s.ingressi.ingressi.empty() || s.ingressi.formato_aperto.empty()) apri_anteprima(s);
        r.corpo = "{\"ok\":true}";
        return true;
    }
    if (r.percorso == "/dischi") {
        r.corpo = dischi_json(elenco_dischi());
        return true;
    }
    if (r.percorso == "/misura-disco") {
        const std::string cartella = parametro(r.query, "cartella");
        // With no folder, or with a measurement under way, nothing starts and the current state is
        // answered. The page can thus follow progress on the same path.
        if (!cartella.empty() && !s.misura_in_corso.load()) {
            if (s.fase.load() != fase_ferma) {
                rifiuta(r, rifiuto_conflitto,
                        "{\"errore\":\"the drive cannot be measured while recording\"}");
                return true;
            }
            // The previous worker is waited for before the cancel flag is lowered, since it still
            // reads that flag near its end.
            s.thread_misura.attendi();
            s.annulla_misura = false;
            // Raised before the start: a quick worker could otherwise lower it first, and the
            // measurement would then seem to run for ever.
            s.misura_in_corso = true;
            {
                std::lock_guard<std::mutex> l(s.blocco);
                s.misura_cartella = cartella;
                s.misura_mb_s = -1;
            }
            // The folder is captured by value because the worker outlives the request.
            const bool partito = s.thread_misura.avvia([&s, cartella] {
                const double mb_s = misura_destinazione(cartella, &s.annulla_misura);
                if (s.annulla_misura.load()) {
                    std::printf("drive measurement cancelled: %s\n", cartella.c_str());
                    std::fflush(stdout);
                }
                {
                    std::lock_guard<std::mutex> l(s.blocco);
                    s.misura_mb_s = mb_s;
                }
                s.disco_cambiato.exchange(true);
                s.misura_in_corso.exchange(false);
            });
            if (!partito) s.misura_in_corso = false;
        }
        r.corpo = documento_misura(s);
        return true;
    }
    if (r.percorso == "/cerca") {
        if (s.fase.load() != fase_ferma) {
            rifiuta(r, rifiuto_conflitto, "{\"errore\":\"network search is not available while recording\"}");
            return true;
        }
        avvia_ricerca(s);
        r.corpo = "{\"ok\":true}";
        return true;
    }
    if (r.percorso == "/prerequisiti") {
        if (parametro_presente(r.query, "apri")) {
            const std::string link = link_di(parametro(r.query, "apri"));
            if (link.empty()) {
                rifiuta(r, rifiuto_mancante, "{\"errore\":\"unknown item\"}");
                return true;
            }
            // Never waited for here: the opener may take seconds.
            if (!apri_in_disparte(s, link, "Prerequisites: the desktop could not open " + link)) {
                rifiuta(r, rifiuto_conflitto,
                        "{\"errore\":\"the desktop is still opening earlier items: try again in a moment\"}");
                return true;
            }
        }
        // Recorded before the documents are built, so this same answer is made after the change.
        if (parametro_presente(r.query, "salta")) salta_prerequisito(parametro(r.query, "salta"));
        std::string d = prerequisiti(s.driver.get());
        // Inserts a member before the last character, so {"a":1} becomes {"a":1,"saltati":...}.
        // The document must not be empty, must end with its brace and must have a member already.
        d.insert(d.size() - 1, ",\"saltati\":" + saltati_json());
        r.corpo = d;
        return true;
    }
    return false;
}

// The switcher tools seen from the page: "/nomi" shows (and with leggi=1
// starts) the reading of the ATEM's source names, which runs "nomi_atem.py"
// on a thread of its own and keeps the last good document; "/mappa-ingressi"
// runs "mappa_porte.py", which switches the aux outputs to find which one
// feeds each input and writes "porte.json" in the per-user folder.
#include <cstdio>
#include <ctime>
#include <string>

#include "common/json.h"
#include "devices/script.h"
#include "web/host.h"
#include "web/parametri.h"
#include "web/rotte.h"

namespace {

std::string ora_locale() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

// The script's answer: from its first "{" (it may print other lines first),
// without the line end, so that it can stand inside another JSON document.
std::string risposta_json(const std::string& uscita) {
    const size_t inizio = uscita.find('{');
    if (inizio == std::string::npos) return {};
    size_t fine = uscita.size();
    while (fine > inizio && (uscita[fine - 1] == '\n' || uscita[fine - 1] == '\r' || uscita[fine - 1] == ' '))
        --fine;
    return uscita.substr(inizio, fine - inizio);
}

void lettura_nomi(StatoInterfaccia& s, const std::string& indirizzo, const std::filesystem::path& programma) {
    std::string errore;
    const std::string uscita = risposta_json(esegui_script("nomi_atem.py", "--atem " + indirizzo, 15000, errore, programma));
    const std::string ora = ora_locale();
    {
        std::lock_guard<std::mutex> l(s.blocco);
        if (errore.empty()) errore = valore_json(uscita, "errore");
        if (errore.empty() && uscita.size() > 4 && uscita.find("\"aux\"") != std::string::npos) {
            s.nomi_atem = uscita;
            s.nomi_letti = ora;
            s.nomi_errore.clear();
        } else {
            s.nomi_errore = errore.empty() ? "unrecognised response" : errore;
        }
    }
    s.nomi_in_corso = false;
}

void rifiuta(Richiesta& r, const char* corpo) {
    r.rifiuto = rifiuto_conflitto;
    r.corpo = corpo;
}

// The last line of the output that begins with "{", without its line end.
std::string ultima_riga_json(const std::string& uscita) {
    std::string trovata;
    size_t inizio = 0;
    while (inizio < uscita.size()) {
        size_t fine = uscita.find('\n', inizio);
        if (fine == std::string::npos) fine = uscita.size();
        std::string riga = uscita.substr(inizio, fine - inizio);
        if (!riga.empty() && riga.back() == '\r') riga.pop_back();
        if (!riga.empty() && riga[0] == '{') trovata = riga;
        inizio = fine + 1;
    }
    return trovata;
}

void mappatura(StatoInterfaccia& s, const std::string& aux, const std::string& indirizzo,
               const std::filesystem::path& programma) {
    std::printf("input map: started, ATEM %s%s\n", indirizzo.c_str(), aux.empty() ? "" : (", aux " + aux).c_str());
    std::fflush(stdout);
    std::string errore;
    const std::string uscita = esegui_script(
        "mappa_porte.py", "--nel-registratore --atem " + indirizzo + (aux.empty() ? "" : " --aux " + aux), 300000,
        errore, programma);
    std::fwrite(uscita.data(), 1, uscita.size(), stdout);
    std::fflush(stdout);
    std::string esito = ultima_riga_json(uscita);
    if (esito.empty())
        esito = "{\"ok\":false,\"errore\":" +
                stringa_json(errore.empty() ? "the input map script gave no result" : errore) + "}";
    std::lock_guard<std::mutex> l(s.blocco);
    s.mappa_esito = esito;
    s.mappa_in_corso = false;
}

void mappa_ingressi(StatoInterfaccia& s, Richiesta& r, const std::string& aux) {
    if (s.fase.load() != fase_ferma) return rifiuta(r, "{\"errore\":\"the input map cannot be made while recording\"}");
    if (s.mappa_in_corso.load()) return rifiuta(r, "{\"errore\":\"the input map is already being made\"}");
    if (s.ritardi_in_corso.load())
        return rifiuta(r, "{\"errore\":\"delay measurement in progress: wait until it restores the ATEM\"}");
    if (s.impostazioni.atem.empty())
        return rifiuta(r, "{\"errore\":\"set the ATEM address first: the input map switches its aux outputs\"}");
    if (aux.find_first_not_of("0123456789-") != std::string::npos)
        return rifiuta(r, "{\"errore\":\"aux range: a number or two joined by a dash, for example 9-12\"}");
    const std::string indirizzo = s.impostazioni.atem;
    const std::filesystem::path programma = s.programma;
    s.thread_mappa.attendi();
    s.mappa_in_corso = true;
    {
        std::lock_guard<std::mutex> l(s.blocco);
        s.mappa_esito = "null";
    }
    if (!s.thread_mappa.avvia([&s, aux, indirizzo, programma] { mappatura(s, aux, indirizzo, programma); })) {
        s.mappa_in_corso = false;
        r.rifiuto = rifiuto_fallito;
        r.corpo = "{\"errore\":\"the input map could not be started\"}";
        return;
    }
    r.corpo = "{\"ok\":true}";
}

}  // namespace

void leggi_nomi_atem(StatoInterfaccia& s) {
    if (s.nomi_in_corso.load() || s.impostazioni.atem.empty()) return;
    const std::string indirizzo = s.impostazioni.atem;
    const std::filesystem::path programma = s.programma;
    s.nomi_in_corso = true;
    if (!s.thread_nomi.avvia([&s, indirizzo, programma] { lettura_nomi(s, indirizzo, programma); }))
        s.nomi_in_corso = false;
}

bool rotte_atem(StatoInterfaccia& s, Richiesta& r) {
    if (r.percorso == "/nomi") {
        if (parametro(r.query, "leggi") == "1") leggi_nomi_atem(s);
        std::lock_guard<std::mutex> l(s.blocco);
        r.corpo = std::string("{\"in_corso\":") + (s.nomi_in_corso.load() ? "true" : "false") +
                  ",\"ora\":" + stringa_json(s.nomi_letti) + ",\"errore\":" + stringa_json(s.nomi_errore) +
                  ",\"atem\":" + (s.nomi_atem.empty() ? std::string("{}") : s.nomi_atem) + "}";
        return true;
    }
    if (r.percorso == "/mappa-ingressi") {
        mappa_ingressi(s, r, parametro(r.query, "aux"));
        return true;
    }
    return false;
}

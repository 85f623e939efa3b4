// The switcher tools seen from the page: "/nomi" shows (and with leggi=1
// starts) the reading of the ATEM's source names, which runs "nomi_atem.py"
// on a thread of its own and keeps the last good document; "/mappa-ingressi"
// runs "mappa_porte.py", which switches the aux outputs to find which one
// feeds each input and writes "porte.json" in the per-user folder;
// "/misura-ritardi" samples the luma of the chosen inputs and a reference
// while "ritardi_porte.py" cuts the program between dark and bright, and
// compares the cuts each input saw (the delays are applied by the status
// document, on the request thread).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>
#include <string>

#include "common/json.h"
#include "devices/mappa_ingressi.h"
#include "devices/ritardi.h"
#include "devices/script.h"
#include "web/host.h"
#include "web/parametri.h"
#include "web/rotte.h"

namespace {

// Called on the reading thread, hence localtime_r: localtime may share one buffer among threads.
// The text takes 8 characters and a terminator, within the 16 of the buffer.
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
    // Only line ends and spaces at the tail are dropped. Other text after the closing brace stays,
    // and the document then fails the validity check in lettura_nomi.
    while (fine > inizio && (uscita[fine - 1] == '\n' || uscita[fine - 1] == '\r' || uscita[fine - 1] == ' '))
        --fine;
    return uscita.substr(inizio, fine - inizio);
}

void lettura_nomi(StatoInterfaccia& s, const std::string& indirizzo, const std::filesystem::path& programma) {
    std::string errore;
    // The script runs before the lock is taken, so status requests are not held up while the
    // switcher answers.
    const std::string uscita = risposta_json(esegui_script("nomi_atem.py", "--atem " + indirizzo, 15000, errore, programma));
    const std::string ora = ora_locale();
    {
        std::lock_guard<std::mutex> l(s.blocco);
        // An error from running the script comes first; the script's own "errore" member is read
        // only when there is none.
        if (errore.empty()) errore = valore_json(uscita, "errore");
        // The document is answered as it is by "/nomi": only one that parses is kept.
        if (errore.empty() && uscita.size() > 4 && uscita.find("\"aux\"") != std::string::npos &&
            oggetto_json_valido(uscita)) {
            s.nomi_atem = uscita;
            s.nomi_letti = ora;
            s.nomi_errore.clear();
        } else {
            // Only the error changes here: the last good names and their time stay, so the page
            // can show them beside the reason.
            s.nomi_errore = errore.empty() ? "unrecognised response" : errore;
        }
    }
    // Lowered after the result is stored, so a reader that sees the reading ended does not find
    // the old state.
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
    // Each match replaces the one before, and a last line without a line feed counts too. From the
    // lines {"a":1}, done, {"b":2} the result is {"b":2}; a brace further inside a line is not
    // enough.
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

// Runs on thread_mappa with its own copies of the arguments, and ends with a JSON object in
// mappa_esito whether or not the script succeeded.
void mappatura(StatoInterfaccia& s, const std::string& aux, const std::string& indirizzo,
               const std::filesystem::path& programma) {
    std::printf("input map: started, ATEM %s%s\n", indirizzo.c_str(), aux.empty() ? "" : (", aux " + aux).c_str());
    std::fflush(stdout);
    std::string errore;
    const std::string uscita = esegui_script(
        "mappa_porte.py", "--nel-registratore --atem " + indirizzo + (aux.empty() ? "" : " --aux " + aux), 300000,
        errore, programma);
    // Written by length and not as a format, so percent signs in the script's output are harmless.
    std::fwrite(uscita.data(), 1, uscita.size(), stdout);
    std::fflush(stdout);
    // The result stands as it is inside "/stato": a line that does not parse
    // (cut short by a killed script, say) would make the whole status unreadable.
    std::string esito = ultima_riga_json(uscita);
    if (!esito.empty() && !oggetto_json_valido(esito)) {
        // An error already reported for the run is kept, since it tells more than the broken
        // result line.
        if (errore.empty()) errore = "the input map script's result is not valid JSON";
        esito.clear();
    }
    if (esito.empty())
        esito = "{\"ok\":false,\"errore\":" +
                stringa_json(errore.empty() ? "the input map script gave no result" : errore) + "}";
    // Result and flag change under one lock, so a reader holding it cannot see the map finished
    // with the result still "null".
    std::lock_guard<std::mutex> l(s.blocco);
    s.mappa_esito = esito;
    s.mappa_in_corso = false;
}

// Checks, then starts the worker and answers at once; the result comes later in mappa_esito. The
// map and the delay measurement refuse each other because both scripts operate the same switcher.
void mappa_ingressi(StatoInterfaccia& s, Richiesta& r, const std::string& aux) {
    if (s.fase.load() != fase_ferma) return rifiuta(r, "{\"errore\":\"the input map cannot be made while recording\"}");
    if (s.mappa_in_corso.load()) return rifiuta(r, "{\"errore\":\"the input map is already being made\"}");
    if (s.ritardi_in_corso.load())
        return rifiuta(r, "{\"errore\":\"delay measurement in progress: wait until it restores the ATEM\"}");
    if (s.impostazioni.atem.empty())
        return rifiuta(r, "{\"errore\":\"set the ATEM address first: the input map switches its aux outputs\"}");
    // The text goes into the script's argument string, so only digits and dashes pass: "9-12"
    // does, "9 12" does not. An empty text passes too and leaves out the --aux option.
    if (aux.find_first_not_of("0123456789-") != std::string::npos)
        return rifiuta(r, "{\"errore\":\"aux range: a number or two joined by a dash, for example 9-12\"}");
    // Copies for the worker, which must not read the settings while a later request may change
    // them.
    const std::string indirizzo = s.impostazioni.atem;
    const std::filesystem::path programma = s.programma;
    // The flag can already be down while the previous worker is still returning; it is waited for
    // before its thread object is used again.
    s.thread_mappa.attendi();
    s.mappa_in_corso = true;
    {
        std::lock_guard<std::mutex> l(s.blocco);
        // A JSON null, not an empty text, because this value is inserted as it is in the status
        // document. It also removes the result of the previous map.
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

// What the measuring thread needs, fixed when the request is accepted. The inputs are held as
// indexes into s.ingressi.ingressi, so that list must not change while a measurement runs.
struct Misura {
    std::vector<size_t> porte;  // measured inputs, request order
    // May also be one of the measured inputs, when no better reference exists.
    size_t riferimento = 0;
    int ritardo_riferimento = 0;  // the reference's stored delay: the others count from it
    // Aux numbers joined by commas, such as "3,5"; empty when the map knows none of the inputs.
    std::string aux;
    std::string indirizzo;
    std::filesystem::path programma;
};

void misurazione(StatoInterfaccia& s, const Misura& m) {
    // The reference comes first and is skipped in the loop, so it is switched on and off once even
    // when it is also measured.
    std::vector<Ingresso*> campionati{s.ingressi.ingressi[m.riferimento].get()};
    for (size_t n : m.porte)
        if (n != m.riferimento) campionati.push_back(s.ingressi.ingressi[n].get());
    // Sampling starts before the script and has 300 ms to settle, so that the first cut already
    // has samples before it.
    for (Ingresso* i : campionati) i->campiona_luma(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string errore;
    const std::string uscita = esegui_script(
        "ritardi_porte.py", "--atem " + m.indirizzo + (m.aux.empty() ? "" : " --aux " + m.aux), 60000, errore,
        m.programma);
    // A delayed input shows the last cut later than the reference does. The 600 ms are 15 frames
    // at 25 per second, and sampling must last through them.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Sampling stops before campioni_luma is read below, so the comparison works on finished
    // series.
    for (Ingresso* i : campionati) i->campiona_luma(false);

    const std::string risposta = risposta_json(uscita);
    const Ingresso& rif = *s.ingressi.ingressi[m.riferimento];
    const std::vector<Stacco> stacchi_rif = stacchi(rif.campioni_luma());
    // A missing answer counts as not restored, so a script that failed early also leads to the
    // warning below.
    const bool rimesso = valore_json(risposta, "rimesso") == "true";
    if (errore.empty()) errore = valore_json(risposta, "errore");
    // With fewer than 4 cuts in the reference there is too little to compare with, and the error
    // makes the other inputs "not measured".
    if (errore.empty() && stacchi_rif.size() < 4) errore = "the reference did not see the cuts";
    // Frames in a day at 25 per second: 25 x 86400 = 2160000.
    constexpr int64_t fotogrammi_giorno = 25LL * 86400;

    std::string porte;
    std::vector<std::pair<std::string, int>> misurati;
    for (size_t n : m.porte) {
        const Ingresso& i = *s.ingressi.ingressi[n];
        std::string nota;
        // Stays -1 for an input without a measure. The page receives that value, but the input is
        // left out of misurati.
        int ritardo = -1;
        if (n == m.riferimento) {
            // Nothing measures the reference against itself: it keeps what it had.
            ritardo = m.ritardo_riferimento;
            nota = ritardo == 0 ? "reference input: the timecode comes with the signal"
                                : "reference input: its stored delay of " + std::to_string(ritardo) +
                                      " frames is kept";
        } else if (!errore.empty()) {
            nota = "not measured";
        } else {
            // The reference's stored delay is passed along because the others count from it: a
            // bare difference would be wrong when the reference is itself delayed.
            ritardo = confronta_stacchi(stacchi_rif, stacchi(i.campioni_luma()), fotogrammi_giorno, nota,
                                        m.ritardo_riferimento);
        }
        // Zero is a real measure and is kept; only negative values are left out.
        if (ritardo >= 0) misurati.emplace_back(i.nome(), ritardo);
        std::printf("delay %s: %s\n", i.nome().c_str(), nota.c_str());
        if (!porte.empty()) porte += ",";
        porte += "{\"n\":" + std::to_string(n) + ",\"porta\":" + stringa_json(i.nome()) +
                 ",\"ritardo\":" + std::to_string(ritardo) + ",\"nota\":" + stringa_json(nota) + "}";
    }
    if (!rimesso)
        std::printf("⚠ delay measurement: the ATEM was not confirmed as restored: %s\n", uscita.c_str());
    std::fflush(stdout);
    const std::string esito = "{\"riferimento\":" + stringa_json(rif.nome()) + ",\"aux\":" + stringa_json(m.aux) +
                              ",\"stacchi_riferimento\":" + std::to_string(stacchi_rif.size()) +
                              ",\"errore\":" + stringa_json(errore) +
                              ",\"atem_rimesso\":" + (rimesso ? "true" : "false") + ",\"porte\":[" + porte + "]}";
    // The four fields are published together. The delays are only handed over here, and the thread
    // does not write the settings.
    std::lock_guard<std::mutex> l(s.blocco);
    s.ritardi_esito = esito;
    s.ritardi_misurati = std::move(misurati);
    s.ritardi_pronti = true;
    s.ritardi_in_corso = false;
}

void misura_ritardi(StatoInterfaccia& s, Richiesta& r) {
    if (s.fase.load() != fase_ferma) return rifiuta(r, "{\"errore\":\"delays cannot be measured while recording\"}");
    if (s.ritardi_in_corso.load()) return rifiuta(r, "{\"errore\":\"a measurement is already running\"}");
    if (s.mappa_in_corso.load())
        return rifiuta(r, "{\"errore\":\"the input map is being made: wait until it restores the ATEM\"}");
    if (s.impostazioni.atem.empty())
        return rifiuta(r, "{\"errore\":\"set the ATEM address in Settings: the measurement performs the cuts\"}");
    Misura m;
    const std::string elenco = parametro(r.query, "porte");
    size_t inizio = 0;
    // The <= lets the piece after the last comma be read; inizio then becomes size + 1 and the
    // loop ends. An empty list gives one empty piece, which is skipped.
    while (inizio <= elenco.size()) {
        size_t fine = elenco.find(',', inizio);
        if (fine == std::string::npos) fine = elenco.size();
        const std::string voce = elenco.substr(inizio, fine - inizio);
        // At most 9 digits, so the largest value, 999999999, fits even a 32-bit long. With inputs
        // 0 and 2 open, "0,2,2,x" gives 0 and 2: repeats and other text are dropped without an
        // error.
        if (!voce.empty() && voce.size() <= 9 && voce.find_first_not_of("0123456789") == std::string::npos) {
            const size_t n = static_cast<size_t>(std::atol(voce.c_str()));
            if (s.ingressi.aperto(n) && std::find(m.porte.begin(), m.porte.end(), n) == m.porte.end())
                m.porte.push_back(n);
        }
        inizio = fine + 1;
    }
    if (m.porte.empty()) return rifiuta(r, "{\"errore\":\"no open input to measure\"}");
    const std::string mappa = leggi_file(cartella_utente() / "porte.json");
    int migliore = -1;
    for (size_t n = 0; n < s.ingressi.ingressi.size(); ++n) {
        if (!s.ingressi.aperto(n)) continue;
        const Ingresso& i = *s.ingressi.ingressi[n];
        // A reference needs a picture and a timecode that comes with the signal, since the other
        // delays are counted from it.
        if (!i.segnale() || !i.tc_dal_segnale()) continue;
        const bool misurato = std::find(m.porte.begin(), m.porte.end(), n) != m.porte.end();
        // An input outside the measured set counts 2 and a mapped aux counts 1. So an unmeasured
        // input without aux (2) beats a measured one with aux (1), and the best score is 3.
        const int punti = (misurato ? 0 : 2) + (aux_di(mappa, i.nome()) > 0 ? 1 : 0);
        // Strictly greater: on equal points the lowest index stays. Starting from -1 lets an input
        // with 0 points be chosen when it is the only candidate.
        if (punti > migliore) {
            migliore = punti;
            m.riferimento = n;
        }
    }
    if (migliore < 0)
        return rifiuta(r, "{\"errore\":\"an SDI input receiving the ATEM timecode is needed as reference\"}");
    std::vector<int> aux;
    std::vector<size_t> con_riferimento = m.porte;
    // The script must cut the reference's aux as well. If the reference is also measured it
    // appears twice here, and the search below drops the second number.
    con_riferimento.push_back(m.riferimento);
    for (size_t n : con_riferimento) {
        const int a = aux_di(mappa, s.ingressi.ingressi[n]->nome());
        // Inputs without a mapped aux add nothing. Measured inputs on 3 and 5 with a reference on
        // 7 give "3,5,7".
        if (a > 0 && std::find(aux.begin(), aux.end(), a) == aux.end()) {
            aux.push_back(a);
            m.aux += (m.aux.empty() ? "" : ",") + std::to_string(a);
        }
    }
    m.ritardo_riferimento = ritardo_di(s.impostazioni, s.ingressi.ingressi[m.riferimento]->nome());
    m.indirizzo = s.impostazioni.atem;
    m.programma = s.programma;
    s.thread_ritardi.attendi();
    s.ritardi_in_corso = true;
    // The worker receives a copy of m, which therefore remains usable for the answer below.
    if (!s.thread_ritardi.avvia([&s, m] { misurazione(s, m); })) {
        s.ritardi_in_corso = false;
        r.rifiuto = rifiuto_fallito;
        r.corpo = "{\"errore\":\"the measurement could not be started\"}";
        return;
    }
    r.corpo = "{\"ok\":true,\"riferimento\":" + stringa_json(s.ingressi.ingressi[m.riferimento]->nome()) + "}";
}

}  // namespace

void leggi_nomi_atem(StatoInterfaccia& s) {
    // Returns without an error in both cases; "/nomi" then simply shows the current state.
    if (s.nomi_in_corso.load() || s.impostazioni.atem.empty()) return;
    const std::string indirizzo = s.impostazioni.atem;
    const std::filesystem::path programma = s.programma;
    // Raised before the start, because the worker lowers it at its end and a later raise could
    // undo that.
    s.nomi_in_corso = true;
    if (!s.thread_nomi.avvia([&s, indirizzo, programma] { lettura_nomi(s, indirizzo, programma); }))
        s.nomi_in_corso = false;
}

bool rotte_atem(StatoInterfaccia& s, Richiesta& r) {
    if (r.percorso == "/nomi") {
        // Started before the answer is built and before the lock is taken, so the page sees the
        // new reading in this same answer.
        if (parametro(r.query, "leggi") == "1") leggi_nomi_atem(s);
        std::lock_guard<std::mutex> l(s.blocco);
        // The kept document is inserted without escaping, which is why lettura_nomi stores only
        // valid objects; before the first good reading an empty object takes its place.
        r.corpo = std::string("{\"in_corso\":") + (s.nomi_in_corso.load() ? "true" : "false") +
                  ",\"ora\":" + stringa_json(s.nomi_letti) + ",\"errore\":" + stringa_json(s.nomi_errore) +
                  ",\"atem\":" + (s.nomi_atem.empty() ? std::string("{}") : s.nomi_atem) + "}";
        return true;
    }
    if (r.percorso == "/misura-ritardi") {
        misura_ritardi(s, r);
        return true;
    }
    if (r.percorso == "/mappa-ingressi") {
        mappa_ingressi(s, r, parametro(r.query, "aux"));
        return true;
    }
    return false;
}

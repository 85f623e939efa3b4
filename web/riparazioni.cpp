/*
 * Finds folders that still hold a recording marker and repairs them one after another on a
 * background thread. A folder enters the shared list as "trovata"; the job takes the first such
 * entry, moves it to "in riparazione", then to "riparata" or "non riparata", and looks again until
 * none waits. The list is used under s.blocco, and riparazione_in_corso says whether a job exists
 * that will take new entries. Entries must therefore be added before that flag is tested, as
 * ripara_in_fondo does.
 */
#include "web/riparazioni.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/json.h"
#include "platform/blocco_cartella.h"
#include "platform/percorsi.h"
#include "repair/ripara_cartella.h"
#include "web/host.h"
#include "web/rotte.h"

namespace fs = std::filesystem;

namespace {

constexpr int fps = 25;

// Either marker is enough. With the error_code overloads a path that cannot be examined does not
// throw: it counts as not interrupted.
bool interrotta(const fs::path& cartella) {
    std::error_code ec;
    return fs::exists(cartella / marcatore_registrazione, ec) ||
           fs::exists(cartella / marcatore_registrazione_vecchio, ec);
}

// Keeps one entry per folder text: a known folder is updated in place, a new one is appended. It
// takes s.blocco itself, so a caller must not hold it: the mutex is not recursive.
void imposta(StatoInterfaccia& s, const std::string& cartella, const std::string& stato,
             const std::string& esito) {
    std::lock_guard<std::mutex> l(s.blocco);
    for (StatoInterfaccia::Interrotta& r : s.interrotte)
        if (r.cartella == cartella) {
            r.stato = stato;
            r.esito = esito;
            return;
        }
    s.interrotte.push_back({cartella, stato, esito});
}

// The next folder waiting. When none is left the job ends in the same step,
// under the host lock: a folder added later finds the job ended and starts
// it again, and none is left waiting for a job that is finishing.
std::string prossima_o_fine(StatoInterfaccia& s) {
    std::lock_guard<std::mutex> l(s.blocco);
    // The first match in list order is taken. An entry must leave "trovata" during its turn, or
    // the same folder would come back for ever; ripara_una changes the state on its normal paths
    // and the job's catch blocks do it after an exception.
    for (const StatoInterfaccia::Interrotta& r : s.interrotte)
        if (r.stato == "trovata") return r.cartella;
    s.riparazione_in_corso = false;
    return {};
}

// One folder, as "--ripara" does it: under the folder's lock, so a recording
// still writing there (another recorder's) is never touched.
void ripara_una(StatoInterfaccia& s, const std::string& testo_cartella) {
    const fs::path cartella = piattaforma::percorso_utf8(testo_cartella);
    // The marker is looked for again because the folder may have waited a long time in the list.
    // Without one it ends as repaired, and the lock is not asked for.
    if (!interrotta(cartella)) {
        imposta(s, testo_cartella, "riparata", "nothing to repair: the recording is already whole");
        return;
    }
    imposta(s, testo_cartella, "in riparazione", "");
    std::printf("repairing the interrupted recording %s\n", testo_cartella.c_str());
    std::fflush(stdout);
    piattaforma::BloccoCartella blocco;
    std::string errore;
    if (blocco.prendi(cartella, errore) == piattaforma::EsitoBlocco::occupata) {
        const std::string esito =
            "the folder is busy: a recording or another repair is using it; nothing was touched";
        imposta(s, testo_cartella, "non riparata", esito);
        std::printf("⚠ %s: %s\n", testo_cartella.c_str(), esito.c_str());
        std::fflush(stdout);
        return;
    }
    // Any text left by prendi must go, or the test after the repair would report it as a
    // file-system error.
    errore.clear();
    int spostati = 0;
    const int riparate = ripara_cartella(cartella, fps, errore, &spostati);
    std::string esito;
    std::string stato = "riparata";
    // An error text wins over the count, and a negative count is a failure too. With no error, 2
    // repaired and 3 moved gives "tracks repaired: 2, originals in the "interrotti" folder".
    if (!errore.empty()) {
        stato = "non riparata";
        esito = "repair stopped by a file-system error: " + errore;
    } else if (riparate < 0) {
        stato = "non riparata";
        esito = spostati > 0 ? "repair failed: the originals are in the \"interrotti\" folder"
                             : "repair failed: nothing was moved";
    } else {
        esito = "tracks repaired: " + std::to_string(riparate) +
                (spostati > 0 ? ", originals in the \"interrotti\" folder" : ", nothing was moved");
    }
    imposta(s, testo_cartella, stato, esito);
    std::printf("%s%s: %s\n", stato == "riparata" ? "" : "⚠ ", testo_cartella.c_str(), esito.c_str());
    std::fflush(stdout);
}

// The phase is looked at between folders only, so a recording that starts during a repair does not
// interrupt it.
void lavoro_riparazioni(StatoInterfaccia& s) {
    for (;;) {
        // Never while recording: the repair reads and writes whole tracks,
        // and the drive and the processor are the recording's.
        while (s.fase.load() != fase_ferma && !s.da_chiudere.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Closing also ends the wait above, so it is tested before a folder is taken. Entries
        // still waiting stay "trovata".
        if (s.da_chiudere.load()) {
            s.riparazione_in_corso = false;
            return;
        }
        const std::string cartella = prossima_o_fine(s);
        if (cartella.empty()) return;
        // An exception becomes the folder's result, so one bad folder neither stays "in
        // riparazione" nor stops those behind it.
        try {
            ripara_una(s, cartella);
        } catch (const std::exception& e) {
            imposta(s, cartella, "non riparata", std::string("repair failed: ") + e.what());
        } catch (...) {
            imposta(s, cartella, "non riparata", "repair failed");
        }
    }
}

}  // namespace

std::vector<fs::path> cerca_interrotte(const fs::path& destinazione) {
    std::vector<fs::path> trovate;
    std::error_code ec;
    if (destinazione.empty() || !fs::is_directory(destinazione, ec)) return trovate;
    if (interrotta(destinazione)) trovate.push_back(destinazione);
    std::vector<fs::path> sotto;
    // A read error ends the walk without throwing, and what was found up to there is still
    // returned.
    for (fs::directory_iterator it(destinazione, ec), fine; !ec && it != fine; it.increment(ec)) {
        // A separate error code: in ec, one unreadable entry would end the whole walk.
        std::error_code e;
        if (it->is_directory(e) && interrotta(it->path())) sotto.push_back(it->path());
    }
    std::sort(sotto.begin(), sotto.end());
    trovate.insert(trovate.end(), sotto.begin(), sotto.end());
    return trovate;
}

void ripara_in_fondo(StatoInterfaccia& s, const std::vector<fs::path>& cartelle) {
    if (cartelle.empty()) return;
    for (const fs::path& c : cartelle) {
        const std::string testo = piattaforma::utf8(c);
        std::printf("⚠ interrupted recording found: %s; it is repaired while nothing records\n",
                    testo.c_str());
        // A folder already listed goes back to "trovata" with its old result cleared, so a failed
        // repair can be asked for again.
        imposta(s, testo, "trovata", "");
    }
    std::fflush(stdout);
    // A job still running takes the new folders too; one that ended is
    // started again.
    {
        std::lock_guard<std::mutex> l(s.blocco);
        if (s.riparazione_in_corso.exchange(true)) return;
    }
    if (!s.thread_riparazione.avvia([&s] { lavoro_riparazioni(s); })) {
        // The entries stay "trovata", and the next call that starts a job repairs them as well.
        s.riparazione_in_corso = false;
        std::printf(
            "⚠ the repair could not start: the system has no thread to spare; use pelagora --ripara\n");
    }
}

std::string ripara_da_pagina(StatoInterfaccia& s, const std::string& cartella, int& rifiuto) {
    const auto rifiuta = [&](const std::string& testo) {
        rifiuto = rifiuto_conflitto;
        return "{\"errore\":" + stringa_json(testo) + "}";
    };
    if (s.fase.load() != fase_ferma) return rifiuta("a recording is running: repair it after STOP");
    bool conosciuta = false;
    {
        // The lock is dropped before ripara_in_fondo, which takes it again through imposta.
        std::lock_guard<std::mutex> l(s.blocco);
        for (const StatoInterfaccia::Interrotta& r : s.interrotte)
            conosciuta = conosciuta || r.cartella == cartella;
        conosciuta = conosciuta || (!cartella.empty() && valore_json(s.ultima, "cartella") == cartella);
    }
    if (!conosciuta) return rifiuta("this folder is not a recording of this recorder");
    if (!interrotta(piattaforma::percorso_utf8(cartella)))
        return rifiuta("nothing to repair: the recording is already whole");
    ripara_in_fondo(s, {piattaforma::percorso_utf8(cartella)});
    // The answer means that the folder is queued; the result appears later in its list entry.
    return "{\"ok\":true}";
}

/*
 * Checks the machine in ten steps on a background thread, gathering facts and findings and turning
 * them into one JSON document. avvia_analisi resets the shared Analisi and starts analizza, which
 * runs the steps in order; each step reads a Macchina, fills a Corsa and appends what the user
 * should do. Later steps rely on what earlier ones stored, so the order matters. While a run is
 * on, stato_analisi serves the progress of the steps, and afterwards the finished document. The
 * mutex blocco guards the steps and the document, while in_corso and annullare are read without
 * it. The document is also written to macchina.json, whose fingerprint serve_analisi later
 * compares with the machine.
 */
#include "analysis/analisi.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "common/json.h"
#include "platform/macchina.h"
#include "platform/percorsi.h"
#include "platform/sistema.h"

namespace fs = std::filesystem;
using piattaforma::Disco;
using piattaforma::SchedaPcie;
using piattaforma::SchedaRete;

// The position here is the step number that analizza and segna_passo use, and the same index reads
// a.passi. Moving a name without moving its step would label the wrong result.
const char* const nomi_passi[10] = {"Operating system and CPU",
                                    "Memory and GPUs",
                                    "PCIe cards and links",
                                    "Desktop Video and DeckLink cards",
                                    "Drives",
                                    "Network: ATEM, HyperDeck, page",
                                    "Windows settings",
                                    "Package",
                                    "DNxHD encoding test",
                                    "Drive write test"};

// The card maker's site in the download steps.
static const char* const sito_produttore = "blackmagicdesign.com";

// The running thread holds a reference to this object, so it must end before the members go away.
// Destroying a std::thread that is still joinable would also terminate the program.
Analisi::~Analisi() { annulla_analisi(*this); }

// Asks the run to stop and waits for it. The flag is looked at between steps and during the
// encoding test, so another step under way finishes first and this call blocks that long. The
// caller must not hold blocco: the run needs it to record its last state, and the join would never
// return.
bool annulla_analisi(Analisi& a) {
    // Read before the join, because the run clears in_corso itself as it ends; afterwards the
    // answer would be false even for a run that was just stopped.
    const bool correva = a.in_corso.load();
    a.annullare = true;
    if (a.filo.joinable()) a.filo.join();
    return correva;
}

// Turns a finding's colour into the weight written beside it in the document. Any other word,
// "verde" included, gives an empty string.
std::string peso_di(const std::string& c) {
    if (c == "rosso") return "obbligatorio";
    if (c == "arancio") return "garanzia";
    if (c == "giallo") return "consigliato";
    if (c == "info") return "info";
    return {};
}

// Scans the findings from index da onwards, so a caller that notes the list's size before a step
// gets the colour of that step alone. The ranking is rosso, arancio, giallo, verde; "info" changes
// nothing. For example giallo, info, arancio gives "arancio", and a step that added nothing gives
// "verde".
std::string colore_peggiore(const std::vector<DaFare>& elenco, size_t da) {
    std::string r = "verde";
    for (size_t i = da; i < elenco.size(); ++i) {
        const std::string& l = elenco[i].livello;
        if (l == "rosso")
            r = "rosso";
        else if (l == "arancio" && r != "rosso")
            r = "arancio";
        else if (l == "giallo" && r == "verde")
            r = "giallo";
    }
    return r;
}

// Applies the same ranking to the whole list: one rosso makes it "no" whatever else is there, and
// a list with nothing but "info" entries still gives "pronto".
std::string verdetto_di(const std::vector<DaFare>& elenco) {
    std::string v = "pronto";
    for (const DaFare& d : elenco) {
        if (d.livello == "rosso")
            v = "no";
        else if (d.livello == "arancio" && v != "no")
            v = "garanzie";
        else if (d.livello == "giallo" && v == "pronto")
            v = "indicazioni";
    }
    return v;
}

namespace {

std::string minuscolo(std::string t) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // the bytes of accented UTF-8 letters would be where char is signed.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
}

std::string booleano(bool b) { return b ? "true" : "false"; }

// Replaces state, outcome and note together under the lock, so a reader never sees the state of
// one moment with the note of another. It takes blocco itself, so the caller must not hold it, and
// i must be from 0 to 9.
void segna_passo(Analisi& a, int i, const std::string& stato, const std::string& esito,
                 const std::string& nota) {
    std::lock_guard<std::mutex> l(a.blocco);
    a.passi[size_t(i)] = {stato, esito, nota};
}

// Locks blocco itself. The mutex is not recursive, so callers build this text before they take the
// lock to publish a document.
std::string passi_json(Analisi& a) {
    std::lock_guard<std::mutex> l(a.blocco);
    std::string t = "[";
    for (size_t i = 0; i < 10; ++i) {
        if (i) t += ",";
        t += "{\"nome\":" + stringa_json(nomi_passi[i]) + ",\"stato\":" + stringa_json(a.passi[i].stato) +
             ",\"esito\":" + stringa_json(a.passi[i].esito) + ",\"nota\":" + stringa_json(a.passi[i].nota) +
             "}";
    }
    return t + "]";
}

// An array laid out one element per line, indented by two spaces.
std::string righe(const std::vector<std::string>& elementi) {
    // The elements go in as they are, so each must already be valid JSON; testi_json is the one
    // that quotes plain text.
    if (elementi.empty()) return "[]";
    std::string t = "[";
    for (size_t i = 0; i < elementi.size(); ++i) t += (i ? ",\n  " : "\n  ") + elementi[i];
    return t + "]";
}

std::string testi_json(const std::vector<std::string>& testi) {
    std::string t = "[";
    for (size_t i = 0; i < testi.size(); ++i) t += (i ? "," : "") + stringa_json(testi[i]);
    return t + "]";
}

// What one run gathers on its way to the document.
struct Corsa {
    // Findings in the order the steps add them. Entries are only appended, which is what lets
    // analizza pick out one step's share by its starting index.
    std::vector<DaFare> da_fare;
    piattaforma::Sistema sistema;
    std::vector<SchedaPcie> pcie;
    InventarioDeckLink decklink;
    // Ports that can capture, counted by the DeckLink step and used by the encoding test as the
    // number of tracks the CPU has to sustain.
    int ingressi = 0;
    std::vector<Disco> dischi;
    // Drives that have a speed above zero; this count alone decides the outcome of the last step.
    int misurati = 0;
    std::vector<SchedaRete> rete;
    // They start as the addresses given to analizza. The network step fills the ones left empty
    // with what its search finds, so the document can hold an address that nobody typed in.
    std::string atem, hyperdeck;
    bool atem_stessa = false, atem_risponde = false, hd_stessa = false, hd_risponde = false;
    std::vector<Controllo> controlli;
    // Ready-made JSON objects, not names: documento_analisi joins them without quoting them.
    std::vector<std::string> pacchetto;
    bool dnxhd = false;
    bool resolve = false;
    // The order carries meaning: passo_codifica reads the first result as the heaviest 1080p25
    // profile and, before the 2160p25 results are added, the last one as the lightest.
    std::vector<ProvaCodec> prove;
    int porte_prova = 1;

    void aggiungi(const char* livello, std::string titolo, std::vector<std::string> come) {
        da_fare.push_back({livello, std::move(titolo), std::move(come)});
    }
};

// Stores the system data that the memory step reads next, so it has to run before it.
std::string passo_sistema(Corsa& c, const Macchina& m) {
    c.sistema = m.sistema();
    // Only a Windows build number can be too old; elsewhere it stays 0.
    if (c.sistema.build > 0 && c.sistema.build < 17763)
        c.aggiungi("arancio", "Windows version too old to guarantee operation",
                   {"The recorder is tested on up-to-date Windows 10 and 11",
                    "Update Windows from Settings › Windows Update"});
    char b[512];
    std::snprintf(b, sizeof b, "%s, %d cores, %d threads", c.sistema.processore.c_str(), c.sistema.nuclei,
                  c.sistema.fili);
    return b;
}

// The limits sit half a gigabyte under 8 and 16 because a system usually reports slightly less
// than is fitted. A reading of 15.8 passes without a finding, 15.4 gives a giallo and 7.2 an
// arancio.
std::string passo_memoria(Corsa& c) {
    const double g = c.sistema.memoria_gb;
    const std::string gb = numero_json(g, 0) + " GB";
    if (g < 7.5)
        c.aggiungi("arancio", "Low memory: " + gb,
                   {"Each track buffers one second of video, about 100 MB",
                    "Ten tracks need at least 16 GB, 32 GB recommended"});
    else if (g < 15.5)
        c.aggiungi("giallo", "Memory at the limit: " + gb,
                   {"Enough for a few tracks", "32 GB recommended for ten tracks"});
    std::string nota = gb + " memory";
    for (size_t i = 0; i < c.sistema.schede_video.size(); ++i)
        nota += (i ? ", " : ", ") + c.sistema.schede_video[i].nome;
    return nota;
}

// Lists the cards and judges the capture cards among them. Trouble with a card whose vendor is
// "1EDB" weighs as rosso or arancio, since recording depends on it; the same trouble on another
// maker's card is "info" and leaves the verdict alone. One card can yield two findings, one for
// its driver and one for its link.
std::string passo_pcie(Corsa& c, const Macchina& m) {
    c.pcie = m.pcie();
    int schede = 0;
    for (const SchedaPcie& s : c.pcie) {
        // Other cards still count in the total of the note and appear in the document, but no
        // finding is made about them.
        if (!s.acquisizione) continue;
        ++schede;
        const bool bmd = s.venditore == "1EDB";
        // Code 28 is Device Manager's "drivers not installed", so it gets installation steps. Any
        // other code that is not zero falls to the generic advice below.
        if (s.problema == 28) {
            if (bmd)
                c.aggiungi("rosso", s.nome + ": driver not installed",
                           {std::string("Download Desktop Video from ") + sito_produttore + " › Support",
                            "Install it and restart the computer", "Open the recorder again"});
            else
                c.aggiungi("info", s.nome + ": driver not installed",
                           {"The recorder uses DeckLink cards only: this card stays unused"});
        } else if (s.problema != 0) {
            c.aggiungi(
                bmd ? "rosso" : "info",
                s.nome + ": Device Manager reports a problem (code " + std::to_string(s.problema) + ")",
                {"Open Device Manager and check the card", "Reinstall the manufacturer's driver"});
        }
        // Both widths must be above zero, so a width that was not read raises no alarm. A card
        // made for x8 that runs at x4 is reported; one running at x8 is not.
        if (s.larghezza > 0 && s.larghezza_max > 0 && s.larghezza < s.larghezza_max) {
            char t[512];
            std::snprintf(t, sizeof t, "%s runs at x%d instead of x%d", s.nome.c_str(), s.larghezza,
                          s.larghezza_max);
            c.aggiungi(bmd ? "arancio" : "info", t,
                       {"The slot is narrower than the card, or shares its lanes with another card",
                        "Move it to a slot that supports x" + std::to_string(s.larghezza_max) +
                            ": the motherboard manual says which",
                        "With fewer lanes the inputs can drop frames"});
        }
        // A card that mentions Blackmagic or DeckLink in its name or maker is not called unused
        // even when its vendor field differs. The check for no problem keeps a card already
        // reported above from getting a second notice.
        const std::string testo = minuscolo(s.nome + " " + s.produttore);
        if (!bmd && testo.find("blackmagic") == std::string::npos &&
            testo.find("decklink") == std::string::npos && s.problema == 0)
            c.aggiungi("info", s.nome + (s.produttore.empty() ? "" : " by " + s.produttore) + ": not used",
                       {"The recorder captures only from Blackmagic DeckLink cards",
                        "This card can stay installed: it does not interfere"});
    }
    // Nothing read is not a machine without cards: the list could not be
    // had here (the Windows build does not read it yet).
    if (c.pcie.empty()) {
        c.aggiungi("info", "The PCIe cards could not be read on this machine",
                   {"Their links are not checked: the DeckLink step below still lists the cards"});
        return "not read on this machine";
    }
    char b[128];
    std::snprintf(b, sizeof b, "%zu cards read, %d capture cards", c.pcie.size(), schede);
    return b;
}

// Finds the first thing that stops capture, then looks at each input by itself. The tests go from
// cause to consequence: a failing or missing driver also leaves no ports, so testing the ports
// first would send the user looking for a card when the driver is at fault.
std::string passo_decklink(Corsa& c, const Macchina& m) {
    c.decklink = m.decklink();
    // Must be complete before the chain below, which tests for zero inputs, and before the
    // encoding test, which takes its track count from here.
    for (const PortaDeckLink& p : c.decklink.porte) c.ingressi += p.ingresso ? 1 : 0;
    const std::string scarica = std::string(" from ") + sito_produttore + " › Support";
    if (!c.decklink.guasto.empty())
        c.aggiungi("rosso", "Desktop Video is installed but its DeckLink driver fails",
                   {c.decklink.guasto, "Reinstall Desktop Video 16 or later" + scarica,
                    "Restart the computer and open the recorder again"});
    else if (!c.decklink.driver)
        c.aggiungi("rosso", "Desktop Video is not installed, or is older than version 16",
                   {"Download Desktop Video 16 or later" + scarica, "Install it and restart the computer",
                    "Open the recorder again"});
    else if (c.decklink.porte.empty())
        c.aggiungi("rosso", "No DeckLink card",
                   {"The recorder captures from Blackmagic DeckLink cards: without one it cannot record",
                    "If the card is installed, check that it appears in Desktop Video Setup"});
    else if (c.decklink.simulata)
        c.aggiungi("arancio", "No capture card: only the simulated card records here",
                   {"The simulated card is for rehearsals and tests: its pictures and sound are made up",
                    "Fit a Blackmagic DeckLink card and install Desktop Video 16 or later before a live event"});
    else if (c.ingressi == 0)
        c.aggiungi(
            "rosso", "The DeckLink cards have no active inputs",
            {"Open Desktop Video Setup and check the card profile: some connectors must be set as inputs",
             "The recorder never changes profiles by itself"});
    // These notes are added whatever the chain above found. Outputs are skipped, and an input that
    // captures either of the two formats gets no warning.
    for (const PortaDeckLink& p : c.decklink.porte) {
        if (!p.ingresso) continue;
        if (!p.p25 && !p.u25)
            c.aggiungi("giallo", p.nome + ": captures neither 1080p25 nor 2160p25",
                       {"This input will stay empty"});
        if (p.interfaccia == "USB" || p.interfaccia == "Thunderbolt")
            c.aggiungi(
                "info", p.nome + " is connected via " + p.interfaccia,
                {"It works, but the cable and connection must stay undisturbed for the whole live event"});
    }
    char b[256];
    if (c.decklink.simulata)
        std::snprintf(b, sizeof b, "the simulated card, %zu ports, %d inputs", c.decklink.porte.size(),
                      c.ingressi);
    else
        std::snprintf(b, sizeof b, "Desktop Video %s, %zu ports, %d inputs",
                      c.decklink.versione.empty() ? "not installed" : c.decklink.versione.c_str(),
                      c.decklink.porte.size(), c.ingressi);
    return b;
}

// Counts the speeds that come with the drive list and adds no finding, so this step ends as
// "verde" even with no drive measured. The last step is where that case is mentioned.
std::string passo_dischi(Corsa& c, const Macchina& m) {
    c.dischi = m.dischi();
    for (const Disco& d : c.dischi) c.misurati += d.misurato_mb_s > 0 ? 1 : 0;
    char b[64];
    std::snprintf(b, sizeof b, "%zu drives, %d measured", c.dischi.size(), c.misurati);
    return b;
}

// Settles which ATEM and HyperDeck to use, then checks whether they answer. Each finding here is
// "info", so a network without either device does not lower the verdict: recording works without
// them.
std::string passo_rete(Corsa& c, const Macchina& m) {
    c.rete = m.rete();
    std::string trovato;
    // The search runs if at least one address is missing, but its results fill just the empty
    // ones. An address that was passed in is kept even if the search turns up a different device,
    // and of several devices found the first is taken.
    if (c.atem.empty() || c.hyperdeck.empty()) {
        const RisultatoRicerca r = m.cerca();
        if (c.atem.empty() && !r.atem.empty()) {
            c.atem = r.atem.front();
            trovato = "ATEM " + c.atem;
        }
        if (c.hyperdeck.empty() && !r.hyperdeck.empty()) {
            c.hyperdeck = r.hyperdeck.front();
            trovato += (trovato.empty() ? "" : ", ") + std::string("HyperDeck ") + c.hyperdeck;
        }
    }
    // From here on the addresses are final, so these four answers also hold for a device just
    // found. The && keeps an empty address from being contacted at all.
    c.atem_stessa = stessa_rete(c.rete, c.atem);
    c.atem_risponde = !c.atem.empty() && m.atem_risponde(c.atem);
    c.hd_stessa = stessa_rete(c.rete, c.hyperdeck);
    c.hd_risponde = !c.hyperdeck.empty() && m.porta_aperta(c.hyperdeck, 9993);
    if (c.atem.empty())
        c.aggiungi("info", "No ATEM on the network",
                   {"Searched all networks of this machine: no response",
                    "Without the ATEM the Resolve project has no cuts and no source names",
                    "Markers from the recorder's button still work",
                    "If it is on another network, enter its address in the page Settings"});
    else if (!c.atem_risponde)
        c.aggiungi(
            "info", "ATEM " + c.atem + " is not responding",
            {c.atem_stessa ? "It is on this machine's network: check that it is powered on and connected"
                           : "No network adapter of this machine is on its network: connect the machine to "
                             "the control room network",
             "The timecode still arrives embedded in the SDI: recording works, without cuts or names"});
    // Unlike a missing ATEM, a HyperDeck that was neither given nor found gets no finding; one
    // that has an address but does not answer does.
    if (!c.hyperdeck.empty() && !c.hd_risponde)
        c.aggiungi("info", "HyperDeck " + c.hyperdeck + " is not responding",
                   {c.hd_stessa ? "Check that it is powered on and that its Ethernet protocol is enabled"
                                : "No network adapter of this machine is on its network",
                    "Recording works, without controlling the HyperDeck"});
    std::string nota = c.atem.empty()
                           ? "no ATEM on the network"
                           : "ATEM " + c.atem + (c.atem_risponde ? " responding" : " not responding");
    if (!trovato.empty()) nota += ", found automatically";
    std::string indirizzi;
    for (const SchedaRete& s : c.rete)
        for (const piattaforma::IndirizzoRete& i : s.indirizzi)
            indirizzi += (indirizzi.empty() ? "" : ", ") + testo_indirizzo(i.ip);
    nota += indirizzi.empty() ? ", no network" : ", this machine " + indirizzi;
    return nota;
}

// How this system's processor is set to full speed: Windows' power plans,
// Linux's frequency governor.
std::vector<std::string> come_piano_veloce() {
#ifdef _WIN32
    return {"Control Panel › Power Options", "Choose \"High performance\"",
            "With the Balanced plan the CPU slows down between frames"};
#else
    return {"As root: cpupower frequency-set -g performance (Debian package linux-cpupower)",
            "It lasts until the next restart: set it again before the live event",
            "With another governor (powersave, schedutil) the CPU slows down between frames"};
#endif
}

// Where a missing file of the recorder comes from again.
const char* come_ripristinare() {
#ifdef _WIN32
    return "Copy the whole recorder folder again, as it is, without removing anything";
#else
    return "Install the recorder again (the pelagora package), or copy its whole folder again as it is";
#endif
}

// Turns each check that is not green into a finding, with advice chosen by how its text begins.
std::string passo_impostazioni(Corsa& c, const Macchina& m) {
    c.controlli = m.controlli();
    for (const Controllo& k : c.controlli) {
        if (k.esito == Esito::verde) continue;
        // The text up to the dash becomes the title and the explanation after it is dropped; a
        // text without a dash is used whole. The document still carries the full text among the
        // checks.
        const size_t trattino = k.testo.find(" — ");
        const std::string titolo = trattino == std::string::npos ? k.testo : k.testo.substr(0, trattino);
        std::vector<std::string> come;
        // rfind with position 0 tests for a prefix, case included. The advice therefore depends on
        // the wording that m.controlli() returns: a check renamed there would fall through to the
        // restart advice.
        if (k.testo.rfind("power plan", 0) == 0)
            come = come_piano_veloce();
        else if (k.testo.rfind("Windows Update", 0) == 0)
            come = {"Settings › Windows Update › Pause updates",
                    "So it does not download or restart during the live event"};
        else
            come = {"Restart the computer before the live event"};
        c.aggiungi(k.esito == Esito::rosso ? "rosso" : "giallo", titolo, come);
    }
    return std::to_string(c.controlli.size()) + " checks";
}

struct ElementoPacchetto {
    const char* nome;
    std::string percorso;
    const char* serve;
};

// Looks for each thing the recorder uses and lists it in the document, present or not. Missing
// scripts, pages, Python or ffprobe cost a feature and are giallo; a missing encoder stops
// recording and is rosso.
std::string passo_pacchetto(Corsa& c, const Macchina& m) {
    // Python: the one shipped beside the program, else the system's, found
    // the way the scripts find it. It is not part of the package: a missing
    // one is installed, not copied.
    const bool python = m.esiste(m.cartella_programma / piattaforma::python_del_programma()) ||
                        (m.python_di_sistema && m.python_di_sistema());
    c.pacchetto.push_back(std::string("{\"nome\":\"Python 3\",\"presente\":") + booleano(python) +
                          ",\"serve\":\"ATEM cut log, editing projects, input map and delays\"}");
    int mancanti = 0;
    if (!python) {
        ++mancanti;
        c.aggiungi("giallo", "Python 3 is not installed",
                   {"Used for: the ATEM cut log, the editing projects, the input map and the delays",
                    std::string("Install Python 3 from ") + piattaforma::pagina_python,
                    "Recording works without it, with no cuts and no projects"});
    }
    const fs::path accanto = m.cartella_programma / piattaforma::nome_programma("ffprobe");
    // The copy beside the program wins, and the configured path is used just when that copy is
    // absent and the configured one exists. If neither exists the path beside the program is kept,
    // and the table below reports it as missing.
    const fs::path ffprobe = m.esiste(accanto) || !m.esiste(piattaforma::percorso_utf8(PELAGORA_FFPROBE))
                                 ? accanto
                                 : piattaforma::percorso_utf8(PELAGORA_FFPROBE);
    // Shown name, path and purpose of each file. One row feeds both the document's list and the
    // finding for a missing file, so a new file needs nothing more than a row here.
    const std::vector<std::pair<std::pair<const char*, fs::path>, const char*>> tabella = {
        {{"registro_atem.py", m.cartella_programma / "script/registro_atem.py"}, "ATEM cut log"},
        {{"progetto_da_registratore.py", m.cartella_programma / "script/progetto_da_registratore.py"},
         "Resolve project at end of recording"},
        {{"crea_progetto_resolve.py", m.cartella_programma / "script/crea_progetto_resolve.py"},
         "Resolve project at end of recording"},
        {{"genera_fcpxml.py", m.cartella_programma / "script/genera_fcpxml.py"},
         "project for other editing applications"},
        {{"genera_premiere.py", m.cartella_programma / "script/genera_premiere.py"},
         "XML and EDL for Premiere Pro"},
        {{"clip_hyperdeck.py", m.cartella_programma / "script/clip_hyperdeck.py"},
         "HyperDeck clips in the project"},
        {{"rapporto_prova.py", m.cartella_programma / "script/rapporto_prova.py"},
         "test report for the beta testers"},
        {{"mappa_porte.py", m.cartella_programma / "script/mappa_porte.py"},
         "input map to the ATEM aux outputs"},
        {{"ritardi_porte.py", m.cartella_programma / "script/ritardi_porte.py"}, "input delay measurement"},
        {{"ffprobe", ffprobe}, "reading the files for the Resolve project"},
        {{"recording page", m.cartella_programma / "interfaccia/registratore.html"}, "the page itself"},
        {{"system check page", m.cartella_programma / "interfaccia/primo-avvio.html"}, "this page"},
    };
    for (const auto& [voce, serve] : tabella) {
        // Pages are told apart by their folder, because pagina_presente, when set, answers for
        // them by file name alone. Without it a page is looked up on disk like the scripts.
        const bool pagina = voce.second.parent_path().filename() == "interfaccia";
        const bool presente = pagina && m.pagina_presente ? m.pagina_presente(piattaforma::utf8(voce.second.filename()))
                                                          : m.esiste(voce.second);
        c.pacchetto.push_back("{\"nome\":" + stringa_json(voce.first) + ",\"presente\":" +
                              booleano(presente) + ",\"serve\":" + stringa_json(serve) + "}");
        if (presente) continue;
        ++mancanti;
        c.aggiungi("giallo", std::string(voce.first) + " is missing from the package",
                   {std::string("Used for: ") + serve, come_ripristinare()});
    }
    // Kept in the run because the encoding test is skipped when there is no encoder.
    c.dnxhd = m.codificatore_dnxhd();
    c.pacchetto.push_back("{\"nome\":\"DNxHD encoder\",\"presente\":" + booleano(c.dnxhd) +
                          ",\"serve\":\"recording\"}");
    if (!c.dnxhd)
        c.aggiungi("rosso", "The DNxHD encoder is missing",
                   {"The ffmpeg libraries next to the recorder are a different version",
                    "Copy the whole recorder folder again"});
    c.resolve = m.resolve();
    if (!c.resolve)
        c.aggiungi(
            "info", "DaVinci Resolve is not installed on this machine",
            {"The Resolve project at end of recording is not built here",
             "The recording folder contains everything: the project can be built later on another machine"});
    return mancanti ? std::to_string(mancanti) + " items missing" : "complete";
}

// Measures how many tracks the CPU can encode at once and compares that with the number of inputs.
// It needs the input count from the DeckLink step and the encoder's presence from the package
// step. The text returned on cancelling is not shown: analizza sees the flag and marks the step
// itself.
std::string passo_codifica(Corsa& c, Analisi& a, const Macchina& m) {
    segna_passo(a, 8, "in corso", "", "one encode per input");
    const int n = c.ingressi;
    // With no inputs one encode is still tried, so the document has figures for the CPU; the
    // comparison below is then skipped.
    c.porte_prova = n < 1 ? 1 : n;
    if (c.dnxhd) {
        for (int mbit : codec_formato("1080p25"))
            if (!a.annullare.load()) misura_codec(a, m, mbit, "1080p25", c.porte_prova, c.prove);
        if (a.annullare.load()) return "cancelled";
        // The first result is the heaviest profile. If it already covers the inputs, there is
        // nothing to advise.
        if (!c.prove.empty() && n > 0 && c.prove.front().tracce < n) {
            // Not even one track with the lightest profile means that no choice of settings helps,
            // hence rosso instead of arancio.
            if (c.prove.back().tracce < 1) {
                c.aggiungi("rosso", "The CPU cannot handle even one track in real time",
                           {"A more powerful machine is needed"});
            } else {
                char t[256];
                std::snprintf(
                    t, sizeof t,
                    "The CPU handles %d tracks in DNxHD 185 with a 30%% margin; there are %d inputs",
                    c.prove.front().tracce, n);
                std::string primo = "Even the lightest DNxHD cannot handle all of them: record fewer tracks";
                // Stops at the first profile that covers the inputs, which is the best quality
                // that fits. With 6 inputs and results of 4, 7 and 12 tracks, it suggests the
                // second profile and not the third.
                for (const ProvaCodec& p : c.prove)
                    if (p.tracce >= n) {
                        primo = "With DNxHD " + std::to_string(p.mbit) +
                                " it handles all of them: choose it in Settings";
                        break;
                    }
                c.aggiungi("arancio", t,
                           {primo, "Or record fewer tracks in DNxHD 185",
                            "Keep other heavy applications closed while recording"});
            }
        }
        // The 2160p25 tests come after the advice because they append to the same list: run
        // earlier, they would change which result is last. They use just the inputs capable of
        // that format, and their results go to the document without a finding.
        int u = 0;
        for (const PortaDeckLink& p : c.decklink.porte) u += p.ingresso && p.u25 ? 1 : 0;
        if (u > 0)
            for (int mbit : codec_formato("2160p25"))
                if (!a.annullare.load()) misura_codec(a, m, mbit, "2160p25", u, c.prove);
        if (a.annullare.load()) return "cancelled";
    }
    // Nothing was measured, as happens without the encoder; front() on an empty vector would be
    // undefined.
    if (c.prove.empty()) return "not run";
    return std::to_string(c.prove.front().tracce) + (c.prove.front().almeno ? " or more" : "") +
           " tracks in DNxHD 185";
}

// Writes the document by hand from the finished run. It must be called after the last step is
// marked, since the steps are copied as they stand, and without holding blocco, which passi_json
// takes. It states "in_corso" as false although the flag is cleared a moment later, when the
// document is published.
std::string documento_analisi(Corsa& c, Analisi& a, const Macchina& m, int porta) {
    std::vector<std::string> voci;
    for (const DaFare& d : c.da_fare)
        voci.push_back("{\"livello\":" + stringa_json(d.livello) +
                       ",\"peso\":" + stringa_json(peso_di(d.livello)) +
                       ",\"titolo\":" + stringa_json(d.titolo) + ",\"come\":" + testi_json(d.come) + "}");
    std::string video = "[";
    for (size_t i = 0; i < c.sistema.schede_video.size(); ++i)
        video += (i ? "," : "") + std::string("{\"nome\":") + stringa_json(c.sistema.schede_video[i].nome) +
                 ",\"memoria_gb\":" + numero_json(c.sistema.schede_video[i].memoria_gb, 1) + "}";
    video += "]";
    std::vector<std::string> pcie;
    for (const SchedaPcie& s : c.pcie)
        pcie.push_back("{\"nome\":" + stringa_json(s.nome) + ",\"produttore\":" + stringa_json(s.produttore) +
                       ",\"classe\":" + stringa_json(s.classe) + ",\"acquisizione\":" +
                       booleano(s.acquisizione) + ",\"larghezza\":" + std::to_string(s.larghezza) +
                       ",\"larghezza_max\":" + std::to_string(s.larghezza_max) +
                       ",\"gts\":" + numero_json(piattaforma::gts_di(s.gts), 1) +
                       ",\"gts_max\":" + numero_json(piattaforma::gts_di(s.gts_max), 1) +
                       ",\"problema\":" + std::to_string(s.problema) + "}");
    std::vector<std::string> porte;
    for (const PortaDeckLink& p : c.decklink.porte)
        porte.push_back("{\"modello\":" + stringa_json(p.modello) + ",\"nome\":" + stringa_json(p.nome) +
                        ",\"ingresso\":" + booleano(p.ingresso) + ",\"uscita\":" + booleano(p.uscita) +
                        ",\"connessioni\":" + stringa_json(p.connessioni) + ",\"interfaccia\":" +
                        stringa_json(p.interfaccia) + ",\"canali_audio\":" + std::to_string(p.canali_audio) +
                        ",\"rileva_formato\":" + booleano(p.rileva_formato) + ",\"p25\":" + booleano(p.p25) +
                        ",\"i50\":" + booleano(p.i50) + ",\"u25\":" + booleano(p.u25) + "}");
    std::string schede = "[";
    for (size_t i = 0; i < c.rete.size(); ++i) {
        std::vector<std::string> ip;
        // Address and prefix length are joined with a slash, the usual notation for a network.
        for (const piattaforma::IndirizzoRete& x : c.rete[i].indirizzi)
            ip.push_back(testo_indirizzo(x.ip) + "/" + std::to_string(x.prefisso));
        schede += (i ? "," : "") + std::string("{\"nome\":") + stringa_json(c.rete[i].nome) +
                  ",\"ip\":" + testi_json(ip) + "}";
    }
    schede += "]";
    auto dispositivo = [](const std::string& ip, bool stessa, bool risponde) {
        return "{\"ip\":" + stringa_json(ip) + ",\"stessa_rete\":" + booleano(stessa) +
               ",\"risponde\":" + booleano(risponde) + "}";
    };
    std::string windows = "[";
    for (size_t i = 0; i < c.controlli.size(); ++i)
        windows += (i ? "," : "") + std::string("{\"esito\":") +
                   stringa_json(c.controlli[i].esito == Esito::verde    ? "verde"
                                : c.controlli[i].esito == Esito::giallo ? "giallo"
                                                                        : "rosso") +
                   ",\"testo\":" + stringa_json(c.controlli[i].testo) + "}";
    windows += "]";
    std::string pacchetto = "[";
    for (size_t i = 0; i < c.pacchetto.size(); ++i) pacchetto += (i ? "," : "") + c.pacchetto[i];
    pacchetto += "]";
    std::string prove = "[";
    for (size_t i = 0; i < c.prove.size(); ++i) {
        const ProvaCodec& p = c.prove[i];
        prove += (i ? "," : "") + std::string("{\"mbit\":") + std::to_string(p.mbit) +
                 ",\"mb_s\":" + numero_json(p.mb_s, 1) + ",\"fps\":" + numero_json(p.fps, 0) +
                 ",\"tracce\":" + std::to_string(p.tracce) + ",\"provate\":" + std::to_string(p.provate) +
                 ",\"almeno\":" + booleano(p.almeno) + "}";
    }
    prove += "]";

    std::string d = "{\n";
    d += "\"programma\": \"Pelagora\",\n";
    d += "\"in_corso\": false,\n";
    d += "\"data\": " + stringa_json(m.data()) + ",\n";
    d += "\"verdetto\": " + stringa_json(verdetto_di(c.da_fare)) + ",\n";
    // Made by the same function that serve_analisi uses, which reads the machine again instead of
    // using the run's data; the two strings can be compared as long as both come from there.
    d += "\"impronta\": " + stringa_json(impronta_macchina(m)) + ",\n";
    d += "\"passi\": " + passi_json(a) + ",\n";
    d += "\"da_fare\": " + righe(voci) + ",\n";
    d += "\"sistema\": {\"computer\":" + stringa_json(m.computer()) +
         ",\"windows\":" + stringa_json(c.sistema.windows) +
         ",\"processore\":" + stringa_json(c.sistema.processore) +
         ",\"nuclei\":" + std::to_string(c.sistema.nuclei) + ",\"fili\":" + std::to_string(c.sistema.fili) +
         ",\"memoria_gb\":" + numero_json(c.sistema.memoria_gb, 1) + ",\"schede_video\":" + video + "},\n";
    d += "\"pcie\": " + righe(pcie) + ",\n";
    d += "\"decklink\": {\"driver\":" + booleano(c.decklink.driver) +
         ",\"simulata\":" + booleano(c.decklink.simulata) +
         ",\"versione\":" + stringa_json(c.decklink.versione) + ",\"porte\":" + righe(porte) + "},\n";
    d += "\"ingressi\": " + std::to_string(c.ingressi) + ",\n";
    d += "\"dischi\": " + dischi_json(c.dischi) + ",\n";
    d += "\"rete\": {\"schede\":" + schede +
         ",\"atem\":" + dispositivo(c.atem, c.atem_stessa, c.atem_risponde) +
         ",\"hyperdeck\":" + dispositivo(c.hyperdeck, c.hd_stessa, c.hd_risponde) +
         ",\"porta_pagina\":" + std::to_string(porta) + "},\n";
    d += "\"windows\": " + windows + ",\n";
    d += "\"pacchetto\": " + pacchetto + ",\n";
    d += "\"resolve\": " + booleano(c.resolve) + ",\n";
    d += "\"prova\": {\"porte\":" + std::to_string(c.porte_prova) + ",\"codec\":" + prove + "}\n";
    d += "}\n";
    return d;
}

}  // namespace

// Estimates how many real-time tracks one profile allows, by raising the number of simultaneous
// encodes until the estimate no longer exceeds the number tried. It appends one result to
// risultati, or none if the run is cancelled.
void misura_codec(Analisi& a, const Macchina& m, int mbit, const std::string& modo, int n,
                  std::vector<ProvaCodec>& risultati) {
    // An unknown format name falls back to the first format in the list instead of failing.
    const FormatoVideo fv = cerca_formato(modo).value_or(formati_video().front());
    FormatoTraccia f;
    f.larghezza = fv.larghezza;
    f.altezza = fv.altezza;
    f.fps = 25;
    f.interlacciato = false;
    f.mbit = mbit;
    f.thread = 4;
    f.canali_audio = 2;
    f.wav = true;
    double x = 0;
    int e = 0;
    for (int giro = 0;;) {
        segna_passo(a, 8, "in corso", "",
                    nome_codec(mbit) + ", " + std::to_string(n) + " simultaneous encodes");
        x = m.prova_codifica(n, f, a.annullare);
        if (a.annullare.load()) return;  // a cut-short round measures nothing
        // A track needs 25 frames a second, and 30% is kept in reserve, so each one costs 32.5. If
        // 4 encodes reach 200 frames a second in all, the estimate is 6, and 6 encodes are tried
        // next. If those reach 190, the estimate is 5 and the search ends with 5 tracks.
        e = int(x / (25 * 1.3));
        // An estimate no higher than the number tried was measured under enough load to be
        // believed. One above it is a projection, so it is tried for real, up to 64 encodes at
        // once.
        if (e <= n || n >= 64) break;
        n = std::min(64, e);
        // Limits the search to four measurements, however much the estimate keeps growing.
        if (++giro >= 4) break;
    }
    // The last value says that the true figure may be higher: with 64 encodes reaching 2600 frames
    // a second the estimate is 80, beyond what was tried, and the note reads "or more".
    risultati.push_back({mbit, flusso_traccia(f) / 1e6, x, e, n, e > n});
}

// The body of the background thread. It ends by publishing a document and clearing in_corso,
// whether the run finished or was cancelled.
void analizza(Analisi& a, const Macchina& m, std::string atem, std::string hyperdeck, int porta) {
    Corsa c;
    c.atem = std::move(atem);
    c.hyperdeck = std::move(hyperdeck);
    // False once the run is cancelled: the step it was in says so, the
    // later ones stay waiting.
    auto passo = [&](int i, const std::function<std::string()>& lavoro) {
        if (a.annullare.load()) return false;
        segna_passo(a, i, "in corso", "", "");
        // Remembers where this step's findings begin, so its colour is not affected by those of
        // earlier steps.
        const size_t prima = c.da_fare.size();
        const std::string nota = lavoro();
        // Checked again after the work, because a step interrupted halfway may have returned
        // normally; without this it would be marked as done with a colour drawn from partial
        // findings.
        if (a.annullare.load()) {
            segna_passo(a, i, "annullato", "", "cancelled");
            return false;
        }
        segna_passo(a, i, "fatto", colore_peggiore(c.da_fare, prima), nota);
        return true;
    };
    // The && chain stops at the first step that returns false, so the steps after a cancelled one
    // are never started.
    const bool finita = passo(0, [&] { return passo_sistema(c, m); }) &&
                        passo(1, [&] { return passo_memoria(c); }) &&
                        passo(2, [&] { return passo_pcie(c, m); }) &&
                        passo(3, [&] { return passo_decklink(c, m); }) &&
                        passo(4, [&] { return passo_dischi(c, m); }) &&
                        passo(5, [&] { return passo_rete(c, m); }) &&
                        passo(6, [&] { return passo_impostazioni(c, m); }) &&
                        passo(7, [&] { return passo_pacchetto(c, m); }) &&
                        passo(8, [&] { return passo_codifica(c, a, m); });
    if (!finita) {
        // Half a check is no verdict: nothing is stored, and a due check
        // is due again at the next start.
        std::printf("system check cancelled\n");
        std::fflush(stdout);
        // Built before the lock is taken, because passi_json locks the same mutex and would block
        // forever.
        const std::string documento = "{\"in_corso\":false,\"annullato\":true,\"passi\":" + passi_json(a) + "}";
        std::lock_guard<std::mutex> l(a.blocco);
        // Document and flag change under one lock, so stato_analisi cannot see the run ended
        // without its document.
        a.documento = documento;
        a.in_corso = false;
        return;
    }
    // The drive step's outcome is its own: measured drives are green, none is not a fault.
    segna_passo(a, 9, "in corso", "", "");
    // This step sets its colour directly and does not go through passo, which would show "verde"
    // when there is nothing measured. Its finding must be added before the document is built, or
    // it would be missing from the list.
    if (c.misurati > 0) {
        segna_passo(a, 9, "fatto", "verde", std::to_string(c.misurati) + " drives measured");
    } else {
        c.aggiungi("info", "No drive measured yet",
                   {"A drive is measured from the destination selector, when you choose it",
                    "The measurement writes to a test folder for five seconds, then deletes it"});
        segna_passo(a, 9, "fatto", "", "measured when the destination is chosen");
    }
    const std::string documento = documento_analisi(c, a, m, porta);
    // Saved before the flag is cleared, so whoever sees the run finished comes after the attempt
    // to write the file. With no user folder nothing is stored.
    if (!m.cartella_utente.empty()) scrivi_file(m.cartella_utente / "macchina.json", documento);
    {
        std::lock_guard<std::mutex> l(a.blocco);
        a.documento = documento;
        a.in_corso = false;
    }
}

// Starts a run and returns at once; the outcome is read through stato_analisi. It returns false,
// with errore filled, just when the thread cannot be created.
bool avvia_analisi(Analisi& a, Macchina m, const std::string& atem, const std::string& hyperdeck, int porta,
                   std::string& errore) {
    // A run already under way counts as success: it goes on with its own addresses, and the ones
    // passed now are ignored.
    if (a.in_corso.load()) return true;
    // A thread that has finished its work stays joinable until it is joined, and assigning a new
    // one over it would terminate the program.
    if (a.filo.joinable()) a.filo.join();
    {
        std::lock_guard<std::mutex> l(a.blocco);
        // Everything is reset before the thread exists. Emptying the document makes stato_analisi
        // show progress instead of the previous result, and annullare must go back to false
        // because a cancelled run leaves it true, which would stop the new one at its first step.
        a.passi.fill(Passo{});
        a.documento.clear();
        a.in_corso = true;
        a.annullare = false;
    }
    try {
        // The machine and the addresses are held by the thread itself, since the caller's may be
        // gone before it ends. Only the Analisi is shared by reference, which is why its
        // destructor waits for the thread.
        a.filo = std::thread(
            [&a, m = std::move(m), atem, hyperdeck, porta] { analizza(a, m, atem, hyperdeck, porta); });
    } catch (const std::exception& e) {
        // No run will clear the flag: clear it here so that a later start can try again.
        a.in_corso = false;
        errore = std::string("the system check cannot start: ") + e.what();
        return false;
    }
    return true;
}

// Can be called at any time, before the first run too: it then reports no run in progress and the
// steps as they are. A finished run returns its stored document unchanged.
std::string stato_analisi(Analisi& a) {
    std::lock_guard<std::mutex> l(a.blocco);
    const bool corre = a.in_corso.load();
    if (!corre && !a.documento.empty()) return a.documento;
    std::string t = std::string("{\"in_corso\":") + (corre ? "true" : "false") + ",\"passi\":[";
    // Writes the steps here instead of calling passi_json, which would lock blocco a second time
    // while this function holds it.
    for (size_t i = 0; i < 10; ++i) {
        if (i) t += ",";
        t += "{\"nome\":" + stringa_json(nomi_passi[i]) + ",\"stato\":" + stringa_json(a.passi[i].stato) +
             ",\"esito\":" + stringa_json(a.passi[i].esito) + ",\"nota\":" + stringa_json(a.passi[i].nota) +
             "}";
    }
    return t + "]}";
}

// Joins into one string the parts whose change makes a new check due: processor, memory, graphics
// cards, Desktop Video, ports and capture cards. Drives, network and system version are left out,
// so a change there does not trigger one. The order of the lists counts too, and altering this
// format makes every stored fingerprint differ.
std::string impronta_macchina(const Macchina& m) {
    const piattaforma::Sistema s = m.sistema();
    const InventarioDeckLink d = m.decklink();
    const std::vector<SchedaPcie> pcie = m.pcie();
    // Memory is rounded to whole gigabytes so that small differences between readings do not look
    // like new hardware: 15.8 and 16.1 both give 16.
    std::string t =
        s.processore + "|" + std::to_string(static_cast<long long>(std::llround(s.memoria_gb))) + " GB";
    for (const piattaforma::SchedaVideo& v : s.schede_video) t += "|" + v.nome;
    t += "|Desktop Video " + d.versione;
    for (const PortaDeckLink& p : d.porte) t += "|" + p.nome;
    // A card's problem is part of the string, so installing its driver later changes the
    // fingerprint and calls for a new check.
    for (const SchedaPcie& p : pcie)
        if (p.acquisizione) t += "|" + p.nome + (p.problema != 0 ? " senza driver" : "");
    return t;
}

// Says whether a check is due, and sets perche just when it is; on false the caller's text is
// untouched. It has to query the hardware for the comparison, except when there is no stored
// document, where the answer is already known.
bool serve_analisi(const Macchina& m, std::string& perche) {
    const std::string doc = leggi_file(m.cartella_utente / "macchina.json");
    if (doc.empty()) {
        perche = "first launch on this machine";
        return true;
    }
    if (valore_json(doc, "impronta") != impronta_macchina(m)) {
        perche = "the machine has changed since the last check";
        return true;
    }
    return false;
}

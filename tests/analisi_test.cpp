// The system check's rules on a made-up machine: every answer of the machine
// comes from the test, so each rule is seen firing (or not) on exactly the
// fact it judges, and the document is read back as the page reads it.
#include "analysis/analisi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/json.h"
#include "support/json_valido.h"
#include "support/processo.h"
#include "support/scheda_scritta.h"

namespace fs = std::filesystem;
using piattaforma::Disco;
using piattaforma::SchedaPcie;
using piattaforma::SchedaRete;

namespace {

// A machine that can record four inputs with nothing to do: every test
// spoils one fact of it.
struct MacchinaFinta {
    // Serves as the user folder of the run, so macchina.json lands here, where the tests look for
    // it.
    CartellaTemporanea casa;
    piattaforma::Sistema sistema;
    std::vector<SchedaPcie> pcie;
    InventarioDeckLink decklink;
    std::vector<Disco> dischi;
    std::vector<SchedaRete> rete;
    RisultatoRicerca trovati;
    // Addresses that answer. An ATEM or HyperDeck outside these sets is mute, even when the search
    // in `trovati` reports it.
    std::set<std::string> atem_vivi;
    std::set<std::string> hyperdeck_vivi;
    std::vector<Controllo> controlli;
    std::set<std::string> mancanti;  // file names or full paths missing from the package
    fs::path python_sistema = "/usr/bin/python3";  // the python3 on PATH
    bool dnxhd = true;
    bool resolve = true;
    // Frames per second by call; past its end, n encodes at exactly real time.
    std::vector<double> fps;
    std::vector<int> encodes;  // n of every encode test, in order
    // How many times the network search was started; the tests check that one run starts it once.
    int ricerche = 0;

    // Each value is chosen to keep its rule quiet: enough memory, a card at full width, inputs
    // that capture 1080p25, a measured drive and an ATEM that answers. Changing a value here can
    // make items appear in tests that expect none.
    MacchinaFinta() {
        sistema.windows = "Test OS";
        sistema.processore = "Test CPU 9000";
        sistema.nuclei = 8;
        sistema.fili = 16;
        sistema.memoria_gb = 31.9;
        sistema.schede_video = {{"Test GPU", 4}};
        SchedaPcie card;
        card.nome = "DeckLink Quad HDMI";
        card.venditore = "1EDB";
        card.classe_base = 4;
        card.sottoclasse = 0x80;
        // Current and maximum width are equal; a lower current width would raise the "runs at"
        // item.
        card.larghezza = card.larghezza_max = 8;
        card.gts = card.gts_max = 3;
        // Must follow the identifiers above, because the classification is worked out from them.
        piattaforma::classifica_pcie(card);
        pcie = {card};
        decklink.driver = true;
        decklink.versione = "16.1";
        // The four inputs also set where the encode test starts: with this machine its first round
        // asks for 4 tracks.
        for (int i = 1; i <= 4; ++i) {
            PortaDeckLink p;
            p.modello = "DeckLink Quad HDMI";
            p.nome = "DeckLink Quad HDMI (" + std::to_string(i) + ")";
            p.ingresso = p.p25 = p.i50 = true;
            p.interfaccia = "PCIe";
            decklink.porte.push_back(p);
        }
        Disco d;
        d.lettera = "/media/rec";
        d.chiave = "/dev/sdb1|1234";
        d.tipo = "interno";
        // Above zero means measured; at 0 the drive counts as not measured yet.
        d.misurato_mb_s = 900;
        dischi = {d};
        rete = {{"eth0", {{0x0A000005, 24}}}};  // 10.0.0.5/24
        atem_vivi = {"10.0.0.20"};
    }

    // Called inside every encode round with the run's cancel flag.
    std::function<void(const std::atomic<bool>&)> durante_codifica;

    // The functions read the fields when they are called, not now: a fact changed later is seen by
    // a Macchina already built. They hold `this`, so the fixture must outlive the Macchina and any
    // run using it.
    Macchina macchina() {
        Macchina m;
        m.sistema = [this] { return sistema; };
        m.pcie = [this] { return pcie; };
        m.decklink = [this] { return decklink; };
        m.dischi = [this] { return dischi; };
        m.rete = [this] { return rete; };
        m.cerca = [this] {
            ++ricerche;
            return trovati;
        };
        m.atem_risponde = [this](const std::string& a) { return atem_vivi.count(a) > 0; };
        // No port but 9993 is ever open, so a HyperDeck is found alive only if the check asks on
        // that one.
        m.porta_aperta = [this](const std::string& a, int p) {
            return p == 9993 && hyperdeck_vivi.count(a) > 0;
        };
        m.controlli = [this] { return controlli; };
        // A bare name is gone from whatever folder is asked for, while a full path removes just
        // that one file: "/usr/bin/python3" leaves a python3 elsewhere in place.
        m.esiste = [this](const fs::path& p) {
            return !mancanti.count(p.filename().string()) && !mancanti.count(p.string());
        };
        // PATH may name a file that no longer exists, so having a name is not enough.
        m.python_di_sistema = [this] {
            return !python_sistema.empty() && !mancanti.count(python_sistema.string());
        };
        m.cartella_programma = "/opt/pelagora";
        m.codificatore_dnxhd = [this] { return dnxhd; };
        m.resolve = [this] { return resolve; };
        m.prova_codifica = [this](int n, const FormatoTraccia&, const std::atomic<bool>& annulla) {
            if (durante_codifica) durante_codifica(annulla);
            // Taken before the push, so the first call reads fps[0]. The index is the number of
            // encodes so far: a test that starts over must clear `encodes` too.
            const size_t i = encodes.size();
            encodes.push_back(n);
            // One track needs 32.5 frames per second, 25 plus a 30% margin. For n = 4 this gives
            // 131, and 131 / 32.5 = 4.03 counts as 4 tracks; the added 1 keeps the quotient from
            // falling just under n.
            return i < fps.size() ? fps[i] : n * 32.5 + 1;
        };
        // Fixed answers for date and computer name keep the document the same from run to run.
        m.data = [] { return std::string("2026-03-01 10:00"); };
        m.computer = [] { return std::string("REGIA-1"); };
        m.cartella_utente = casa.percorso;
        return m;
    }
};

// Holds the served text beside the items parsed out of it, so a rule that fires but is written
// wrongly still fails its test.
struct Esito_ {
    std::string documento;
    std::vector<DaFare> voci;  // read back from the document
};

// The to-do items as the document gives them: "livello", "titolo", "come".
std::vector<DaFare> voci_di(const std::string& doc) {
    std::vector<DaFare> voci;
    // Both markers must be there: with no "da_fare" the substr below throws. The progress and
    // cancelled documents therefore cannot be passed here.
    const size_t inizio = doc.find("\"da_fare\": ");
    const size_t fine = doc.find("\n\"sistema\": ");
    std::string parte = doc.substr(inizio, fine - inizio);
    size_t p = 0;
    while ((p = parte.find("{\"livello\":", p)) != std::string::npos) {
        // The first "]}" closes the steps and the item together, so no text inside an item may
        // contain that pair.
        const size_t q = parte.find("]}", p);
        const std::string voce = parte.substr(p, q + 2 - p);
        DaFare d;
        d.livello = valore_json(voce, "livello");
        d.titolo = valore_json(voce, "titolo");
        // 8 is the length of the searched marker, so c is the first character inside the brackets;
        // the next line drops the closing "]}".
        const size_t c = voce.find("\"come\":[") + 8;
        std::string elenco = voce.substr(c, voce.size() - 2 - c);
        // Steps never hold "," followed by a quote, so this split is exact here.
        size_t a = 0;
        while (a < elenco.size()) {
            // For "ab","cd" the separator is found at 3: the step is the two characters from 1,
            // and a moves to 5, the next opening quote. The last step has no separator, so its
            // closing quote is used. An empty list skips the loop.
            size_t b = elenco.find("\",\"", a);
            if (b == std::string::npos) b = elenco.size() - 1;
            // The step is kept as raw JSON text with escapes undecoded, so it equals the original
            // only where nothing needed escaping.
            d.come.push_back(elenco.substr(a + 1, b - a - 1));
            a = b + 2;
        }
        voci.push_back(d);
        p = q;
    }
    return voci;
}

// Runs the check on the calling thread, so it is over when the status is read. The defaults are an
// ATEM that answers and no HyperDeck address. The fixture comes by reference so that a test can
// look at `encodes` and `ricerche` afterwards.
Esito_ esegui(MacchinaFinta& f, const std::string& atem = "10.0.0.20", const std::string& hyperdeck = "") {
    Analisi a;
    analizza(a, f.macchina(), atem, hyperdeck, 8080);
    Esito_ e;
    e.documento = stato_analisi(a);
    e.voci = voci_di(e.documento);
    return e;
}

// Matches the start of the title, which leaves numbers and details to the test. The pointer goes
// into e.voci and is valid as long as `e` is; a temporary result can only be compared with nullptr
// in the same expression.
const DaFare* voce(const Esito_& e, const std::string& inizio_titolo) {
    for (const DaFare& d : e.voci)
        if (d.titolo.rfind(inizio_titolo, 0) == 0) return &d;
    return nullptr;
}

// The "passi" member's element i.
std::string passo(const std::string& doc, int i, const std::string& chiave) {
    size_t p = doc.find("\"passi\"");
    // Goes round i + 1 times, each search starting past the previous match, so i = 0 stops at the
    // first step. A step has no nested object, so the first '}' ends it.
    for (int k = 0; k <= i; ++k) p = doc.find("{\"nome\":", p + 1);
    return valore_json(doc.substr(p, doc.find('}', p) - p + 1), chiave);
}

}  // namespace

// The baseline for the rest: as this machine raises no item, an item seen elsewhere comes from the
// fact that test changed.
TEST(Analisi, UnaMacchinaPerfettaEPronta) {
    MacchinaFinta f;
    const Esito_ e = esegui(f);
    EXPECT_EQ(errore_json(e.documento), "");
    EXPECT_EQ(valore_json(e.documento, "verdetto"), "pronto");
    EXPECT_TRUE(e.voci.empty());
    EXPECT_NE(e.documento.find("\n\"da_fare\": [],\n"), std::string::npos);
    // The exact opening is compared, so the order of the first members and their line breaks are
    // part of what is checked.
    EXPECT_EQ(e.documento.rfind("{\n\"programma\": \"Pelagora\",\n\"in_corso\": false,\n", 0), 0u);
    EXPECT_EQ(e.documento.substr(e.documento.size() - 5), "]}\n}\n") << "prova closes the document";
    for (int i = 0; i < 10; ++i) EXPECT_EQ(passo(e.documento, i, "stato"), "fatto") << i;
    EXPECT_EQ(passo(e.documento, 0, "nota"), "Test CPU 9000, 8 cores, 16 threads");
    // The 31.9 GB of the fixture are shown rounded to a whole number.
    EXPECT_EQ(passo(e.documento, 1, "nota"), "32 GB memory, Test GPU");
    EXPECT_EQ(passo(e.documento, 3, "nota"), "Desktop Video 16.1, 4 ports, 4 inputs");
    EXPECT_EQ(passo(e.documento, 5, "nota"), "ATEM 10.0.0.20 responding, this machine 10.0.0.5");
    EXPECT_EQ(passo(e.documento, 7, "nota"), "complete");
    EXPECT_EQ(passo(e.documento, 9, "esito"), "verde");
    EXPECT_EQ(passo(e.documento, 9, "nota"), "1 drives measured");
    EXPECT_EQ(f.ricerche, 1) << "an empty HyperDeck address starts one search";
    // The stored document is the one served.
    EXPECT_EQ(leggi_file(fs::path(f.casa.percorso) / "macchina.json"), e.documento);
}

TEST(Analisi, Memoria) {
    struct Caso {
        double gb;
        const char* livello;
        const char* titolo;
    };
    // The limits are tried from both sides: 7.4 is shown as 7 and is orange, 8 is yellow, and 15.5
    // already passes like 16.
    for (const Caso& c :
         {Caso{7.4, "arancio", "Low memory: 7 GB"}, Caso{8, "giallo", "Memory at the limit: 8 GB"},
          Caso{16, "", ""}, Caso{15.5, "", ""}}) {
        MacchinaFinta f;
        f.sistema.memoria_gb = c.gb;
        const Esito_ e = esegui(f);
        const DaFare* d = voce(e, "Low memory");
        // Both titles are tried, so an item of the wrong kind shows up as a wrong title and not
        // just as an absent one.
        if (!d) d = voce(e, "Memory at the limit");
        // An empty level marks the cases that expect no item and a green step.
        if (*c.livello == 0) {
            EXPECT_EQ(d, nullptr) << c.gb;
            EXPECT_EQ(passo(e.documento, 1, "esito"), "verde");
            continue;
        }
        ASSERT_NE(d, nullptr) << c.gb;
        EXPECT_EQ(d->livello, c.livello);
        EXPECT_EQ(d->titolo, c.titolo);
        EXPECT_EQ(passo(e.documento, 1, "esito"), c.livello);
    }
}

TEST(Analisi, SchedePcie) {
    // Builds a card and classifies it last, once its fields are set. An empty maker is left for
    // the classification to fill in from the vendor code.
    auto scheda = [](const char* nome, const char* venditore, const char* produttore, int problema,
                     int larghezza, int max) {
        SchedaPcie s;
        s.nome = nome;
        s.venditore = venditore;
        s.produttore = produttore;
        s.classe_base = 4;
        s.sottoclasse = 0;
        s.problema = problema;
        s.larghezza = larghezza;
        s.larghezza_max = max;
        piattaforma::classifica_pcie(s);
        return s;
    };
    {  // Blackmagic without its driver: a must, three steps.
        MacchinaFinta f;
        f.pcie = {scheda("DeckLink 8K Pro", "1EDB", "", 28, 8, 8)};
        const Esito_ e = esegui(f);
        const DaFare* d = voce(e, "DeckLink 8K Pro: driver not installed");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->livello, "rosso");
        EXPECT_EQ(d->come.size(), 3u);
        EXPECT_EQ(valore_json(e.documento, "verdetto"), "no");
        // A card without its driver enters the fingerprint marked as such, so installing the
        // driver changes the fingerprint and makes a new check due.
        EXPECT_NE(impronta_macchina(f.macchina()).find("|DeckLink 8K Pro senza driver"), std::string::npos);
    }
    {  // Another maker's card without a driver only informs.
        MacchinaFinta f;
        // The same problem as above with another vendor code: the maker alone lowers the level
        // from "rosso" to "info".
        f.pcie = {scheda("Corvid 44", "F1D0", "", 28, 8, 8)};
        const Esito_ e = esegui(f);
        const DaFare* d = voce(e, "Corvid 44: driver not installed");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->livello, "info");
        EXPECT_EQ(d->come.size(), 1u);
        // The maker was passed empty, so this name was derived from the vendor code.
        EXPECT_EQ(f.pcie[0].produttore, "AJA Video Systems");
        EXPECT_EQ(valore_json(e.documento, "verdetto"), "pronto");
    }
    {  // x4 of x8 on a Blackmagic card.
        MacchinaFinta f;
        f.pcie = {scheda("DeckLink Duo 2", "1EDB", "", 0, 4, 8)};
        const Esito_ e = esegui(f);
        const DaFare* d = voce(e, "DeckLink Duo 2 runs at");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->livello, "arancio");
        EXPECT_EQ(d->titolo, "DeckLink Duo 2 runs at x4 instead of x8");
        // Compared by position, so the order of the steps matters as well as their wording.
        EXPECT_EQ(d->come[1], "Move it to a slot that supports x8: the motherboard manual says which");
        EXPECT_EQ(passo(e.documento, 2, "esito"), "arancio");
    }
    {  // Width not reported: nothing to say.
        MacchinaFinta f;
        // A width of 0 must not be taken for a real one, or the card would be said to run at x0
        // instead of x8.
        f.pcie = {scheda("DeckLink Duo 2", "1EDB", "", 0, 0, 8)};
        EXPECT_TRUE(esegui(f).voci.empty());
    }
    {  // Another maker's working card is not used; a "decklink" in its name silences that.
        MacchinaFinta f;
        // The two cards differ in name and maker. The second has the word in capitals, so the
        // comparison has to ignore case.
        f.pcie = {scheda("Pro Capture Quad", "1CD7", "Magewell", 0, 4, 4),
                  scheda("Card for DECKLINK", "1234", "Somebody", 0, 4, 4)};
        const Esito_ e = esegui(f);
        // Exactly one item proves that the second card was left out, not merely that the first was
        // reported.
        ASSERT_EQ(e.voci.size(), 1u);
        EXPECT_EQ(e.voci[0].titolo, "Pro Capture Quad by Magewell: not used");
        EXPECT_EQ(e.voci[0].livello, "info");
        EXPECT_EQ(passo(e.documento, 2, "nota"), "2 cards read, 2 capture cards");
        EXPECT_EQ(passo(e.documento, 2, "esito"), "verde") << "info items leave the step green";
    }
}

TEST(Analisi, DriverEIngressi) {
    {  // The simulated card records, but a live event needs a real one: the
       // step is not green and the verdict cannot be "ready".
        MacchinaFinta f;
        // The four ports stay, so the simulated flag alone is what turns the step orange.
        f.decklink.simulata = true;
        f.decklink.versione = "16.0 (simulated)";
        const Esito_ e = esegui(f);
        const DaFare* d = voce(e, "No capture card: only the simulated card records here");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->livello, "arancio");
        EXPECT_EQ(passo(e.documento, 3, "esito"), "arancio");
        EXPECT_EQ(valore_json(e.documento, "verdetto"), "garanzie");
        EXPECT_NE(e.documento.find("\"decklink\": {\"driver\":true,\"simulata\":true,"), std::string::npos);
    }
    {  // Desktop Video installed, its driver failing: said with its error,
       // not taken for an absent driver nor for a rehearsal on the simulated card.
        MacchinaFinta f;
        // Both the simulated flag and an error are set: the error has to win, giving a red item in
        // place of the orange one above.
        f.decklink.simulata = true;
        f.decklink.guasto = "CoCreateInstance of the DeckLink iterator: Module not found (0x8007007E)";
        const Esito_ e = esegui(f);
        const DaFare* d = voce(e, "Desktop Video is installed but its DeckLink driver fails");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->livello, "rosso");
        ASSERT_FALSE(d->come.empty());
        // The driver's error is the first step, word for word.
        EXPECT_EQ(d->come[0], f.decklink.guasto);
        EXPECT_EQ(voce(e, "Desktop Video is not installed"), nullptr);
        EXPECT_EQ(voce(e, "No capture card: only the simulated card records here"), nullptr);
        EXPECT_EQ(passo(e.documento, 3, "esito"), "rosso");
    }
    {
        MacchinaFinta f;
        // An inventory with nothing in it, neither driver nor ports, unlike the next case where
        // the driver is there without a card.
        f.decklink = {};
        const Esito_ e = esegui(f);
        const DaFare* d = voce(e, "Desktop Video is not installed");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->livello, "rosso");
        EXPECT_EQ(passo(e.documento, 3, "nota"), "Desktop Video not installed, 0 ports, 0 inputs");
    }
    {
        MacchinaFinta f;
        f.decklink.porte.clear();
        EXPECT_NE(voce(esegui(f), "No DeckLink card"), nullptr);
    }
    {  // Every connector an output: still one encode measured.
        MacchinaFinta f;
        // No inputs, yet the ports remain, so the item speaks of inactive inputs and not of an
        // absent card.
        for (PortaDeckLink& p : f.decklink.porte) p.ingresso = false, p.uscita = true;
        const Esito_ e = esegui(f);
        EXPECT_NE(voce(e, "The DeckLink cards have no active inputs"), nullptr);
        EXPECT_EQ(passo(e.documento, 3, "esito"), "rosso");
        ASSERT_FALSE(f.encodes.empty());
        // The starting number is raised from 0 inputs to 1, so the speed of the CPU is still
        // measured.
        EXPECT_EQ(f.encodes.front(), 1);
        EXPECT_NE(e.documento.find("\"prova\": {\"porte\":1,"), std::string::npos);
    }
    {  // An input without 1080p25 or 2160p25 still counts; USB informs.
        MacchinaFinta f;
        // Index 1 is the port named "(2)", because the names count from 1; in the same way index 2
        // below is "(3)".
        f.decklink.porte[1].p25 = false;
        f.decklink.porte[2].interfaccia = "USB";
        const Esito_ e = esegui(f);
        const DaFare* d = voce(e, "DeckLink Quad HDMI (2): captures neither");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->livello, "giallo");
        EXPECT_NE(voce(e, "DeckLink Quad HDMI (3) is connected via USB"), nullptr);
        // Neither fault takes a port off the count of inputs.
        EXPECT_EQ(valore_json(e.documento, "ingressi"), "4");
    }
}

TEST(Analisi, NessunAtemEHyperDeckMuto) {
    MacchinaFinta f;
    // The empty ATEM address starts the search, which finds nothing. The HyperDeck address is
    // given but does not answer.
    const Esito_ e = esegui(f, "", "192.168.77.9");
    EXPECT_EQ(f.ricerche, 1);
    const DaFare* atem = voce(e, "No ATEM on the network");
    ASSERT_NE(atem, nullptr);
    EXPECT_EQ(atem->livello, "info");
    const DaFare* hd = voce(e, "HyperDeck 192.168.77.9 is not responding");
    ASSERT_NE(hd, nullptr);
    EXPECT_EQ(hd->come.at(0), "No network adapter of this machine is on its network");
    EXPECT_EQ(passo(e.documento, 5, "nota").rfind("no ATEM on the network, this machine 10.0.0.5", 0), 0u);
    // A yellow item would give "indicazioni", so this also proves that the mute HyperDeck is no
    // more than "info".
    EXPECT_EQ(valore_json(e.documento, "verdetto"), "pronto");
}

TEST(Analisi, IndirizziTrovatiDallaRicerca) {
    MacchinaFinta f;
    f.trovati.atem = {"10.0.0.20"};
    f.trovati.hyperdeck = {"10.0.0.30"};
    // Being found is not enough: the address is also asked whether it answers. The ATEM one is
    // already among the live addresses of the fixture.
    f.hyperdeck_vivi = {"10.0.0.30"};
    const Esito_ e = esegui(f, "", "");
    EXPECT_TRUE(e.voci.empty());
    // The note tells an address found by the search from one that was given, which reads the same
    // without "found automatically".
    EXPECT_EQ(passo(e.documento, 5, "nota"),
              "ATEM 10.0.0.20 responding, found automatically, this machine 10.0.0.5");
    EXPECT_NE(e.documento.find("\"hyperdeck\":{\"ip\":\"10.0.0.30\",\"stessa_rete\":true,\"risponde\":true}"),
              std::string::npos);
}

TEST(Analisi, ImpostazioniDelSistema) {
    MacchinaFinta f;
    // The title is the part before the dash. The green check adds no item but is still counted in
    // "3 checks".
    f.controlli = {{Esito::giallo, "power plan: Balanced — High performance recommended"},
                   {Esito::verde, "no restart pending"},
                   {Esito::rosso, "restart pending"}};
    const Esito_ e = esegui(f);
    const DaFare* d = voce(e, "power plan");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->titolo, "power plan: Balanced");
    EXPECT_EQ(d->livello, "giallo");
    // The number of steps is the same on every system, while their text depends on the platform,
    // as the block below checks.
    EXPECT_EQ(d->come.size(), 3u);
#ifndef _WIN32
    // Linux has no Control Panel: the governor is what sets the speed.
    for (const std::string& riga : d->come) EXPECT_EQ(riga.find("Control Panel"), std::string::npos) << riga;
    EXPECT_NE(d->come[0].find("cpupower frequency-set -g performance"), std::string::npos) << d->come[0];
#endif
    const DaFare* r = voce(e, "restart pending");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->livello, "rosso");
    EXPECT_EQ(passo(e.documento, 6, "nota"), "3 checks");
}

TEST(Analisi, PacchettoIncompleto) {
    MacchinaFinta f;
    // Bare names, so both scripts are gone wherever the package keeps them.
    f.mancanti = {"mappa_porte.py", "genera_premiere.py"};
    f.dnxhd = false;
    f.resolve = false;
    const Esito_ e = esegui(f);
    int gialli = 0;
    // Adds 1 for each item that passes both conditions. The encoder and Resolve items have other
    // titles and stay out of the count.
    for (const DaFare& d : e.voci)
        gialli += d.livello == "giallo" && d.titolo.find("missing from the package") != std::string::npos;
    EXPECT_EQ(gialli, 2);
    EXPECT_EQ(passo(e.documento, 7, "nota"), "2 items missing");
    EXPECT_NE(voce(e, "The DNxHD encoder is missing"), nullptr);
    EXPECT_NE(voce(e, "DaVinci Resolve is not installed on this machine"), nullptr);
    EXPECT_EQ(passo(e.documento, 8, "nota"), "not run") << "no encoder, no encode test";
    EXPECT_TRUE(f.encodes.empty());
    EXPECT_NE(e.documento.find("\"resolve\": false,\n"), std::string::npos);
}

// Python counts as there when the scripts can run with it: the one shipped
// beside the program, else the system's python3 wherever PATH finds it (not
// only in /usr/bin).
TEST(Analisi, PythonComeLoTrovaIlProgramma) {
    // `mancanti` removes files by full path and `python_sistema` is what PATH names, so each case
    // decides separately whether the shipped and the system Python exist.
    struct Caso {
        const char* nome;
        std::set<std::string> mancanti;
        fs::path python_sistema;
        bool presente;
    };
    // The first case has no system Python but keeps the shipped one. The second has only the one
    // on PATH. The last has a name on PATH whose file is gone, which must count as absent.
    const Caso casi[] = {
        {"shipped beside the program", {"/usr/bin/python3"}, "", true},
        {"on PATH outside /usr/bin", {"/opt/pelagora/python/bin/python3", "/usr/bin/python3"},
         "/usr/local/bin/python3", true},
        {"none shipped, none on PATH", {"/opt/pelagora/python/bin/python3"}, "", false},
        {"PATH names one that is gone", {"/opt/pelagora/python/bin/python3", "/usr/local/bin/python3"},
         "/usr/local/bin/python3", false},
    };
    for (const Caso& c : casi) {
        // Names the case in any failure message, since the checks below are shared by all four.
        SCOPED_TRACE(c.nome);
        MacchinaFinta f;
        f.mancanti = c.mancanti;
        f.python_sistema = c.python_sistema;
        const Esito_ e = esegui(f);
        EXPECT_NE(e.documento.find(std::string("{\"nome\":\"Python 3\",\"presente\":") +
                                   (c.presente ? "true" : "false")),
                  std::string::npos)
            << e.documento;
        // The item must appear exactly when the document says that Python is absent, so the two
        // cannot contradict each other.
        EXPECT_EQ(voce(e, "Python 3 is not installed") != nullptr, !c.presente);
    }
}

TEST(Analisi, GiriDellaProvaDiCodifica) {
    MacchinaFinta f;
    // e is the speed divided by 32.5, rounded down: 200 gives 6.15 and so 6, 240 gives 7.38 and so
    // 7, 228.5 gives 7.03 and so 7. Each round asks for the e of the one before, until e no longer
    // exceeds n.
    f.fps = {200, 240, 7 * 32.5 + 1};  // e = 6 at 4, 7 at 6, 7 at 7
    const Esito_ e = esegui(f);
    // At least three and not exactly three, because encode tests of other codecs may follow. It
    // also guards the indexing below.
    ASSERT_GE(f.encodes.size(), 3u);
    EXPECT_EQ((std::vector<int>{f.encodes[0], f.encodes[1], f.encodes[2]}), (std::vector<int>{4, 6, 7}));
    EXPECT_EQ(passo(e.documento, 8, "nota"), "7 tracks in DNxHD 185");
    EXPECT_NE(e.documento.find("{\"mbit\":185,"), std::string::npos);
    EXPECT_NE(e.documento.find("\"tracce\":7,\"provate\":7,\"almeno\":false"), std::string::npos);
}

TEST(Analisi, QuattroGiriAlPiu) {
    Analisi a;
    MacchinaFinta f;
    f.fps = {1000, 1000, 1000, 1000, 1000};
    std::vector<ProvaCodec> r;
    Macchina m = f.macchina();
    // Called directly with a start of 1, so the rounds of a single codec are seen alone.
    misura_codec(a, m, 185, "1080p25", 1, r);
    // 1000 / 32.5 = 30.77, so the second round asks for 30, gets 30 again and has nothing higher
    // to try.
    EXPECT_EQ(f.encodes, (std::vector<int>{1, 30}));  // e = 30 at 30 stops
    // Needed because the fixture picks the speed by the length of this list; otherwise the second
    // measurement would begin at fps[2]. The Macchina itself can be used again.
    f.encodes.clear();
    f.fps = {100, 200, 400, 800, 1600, 3200};
    r.clear();
    misura_codec(a, m, 185, "1080p25", 1, r);
    // 100 gives 3, 200 gives 6, 400 gives 12 and 800 gives 24. Four rounds are then used up, so 24
    // is the result without being encoded, and 1600 and 3200 are never read.
    EXPECT_EQ(f.encodes, (std::vector<int>{1, 3, 6, 12}));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].provate, 24) << "the raised n that was not measured again";
    EXPECT_EQ(r[0].tracce, 24);
    // The speed is that of the last round really run, the one with 12 tracks, not an estimate for
    // 24.
    EXPECT_EQ(r[0].fps, 800);
}

TEST(Analisi, CpuTroppoLenta) {
    MacchinaFinta f;
    // 70 / 32.5 = 2.15, 100 / 32.5 = 3.08 and 150 / 32.5 = 4.62. None exceeds the 4 tracks asked
    // for, so each codec takes one round and one value. Only the third reaches 4, which is why the
    // advice names DNxHD 36.
    f.fps = {70, 100, 150};  // 2, 3, 4 tracks with 4 inputs
    Esito_ e = esegui(f);
    const DaFare* d = voce(e, "The CPU handles 2 tracks in DNxHD 185 with a 30% margin; there are 4 inputs");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->livello, "arancio");
    EXPECT_EQ(d->come.at(0), "With DNxHD 36 it handles all of them: choose it in Settings");

    MacchinaFinta g;
    // 10 / 32.5 is under 1 for each codec, so no lighter codec can be suggested and the item
    // becomes one that blocks.
    g.fps = {10, 10, 10};
    e = esegui(g);
    EXPECT_NE(voce(e, "The CPU cannot handle even one track in real time"), nullptr);
    EXPECT_EQ(valore_json(e.documento, "verdetto"), "no");
}

TEST(Analisi, NessunDiscoMisurato) {
    MacchinaFinta f;
    f.dischi[0].misurato_mb_s = 0;
    const Esito_ e = esegui(f);
    // An empty outcome, neither green nor a warning: nothing has been measured that could be
    // judged.
    EXPECT_EQ(passo(e.documento, 9, "esito"), "");
    EXPECT_EQ(passo(e.documento, 9, "nota"), "measured when the destination is chosen");
    const DaFare* d = voce(e, "No drive measured yet");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->livello, "info");
}

TEST(Analisi, OrdineDelVerdetto) {
    struct Caso {
        std::vector<const char*> livelli;
        const char* verdetto;
    };
    // The worst level decides wherever it stands in the list, and "info" never lowers the verdict,
    // not even twice.
    const Caso casi[] = {{{}, "pronto"},
                         {{"info", "info"}, "pronto"},
                         {{"info", "giallo"}, "indicazioni"},
                         {{"giallo", "arancio", "giallo"}, "garanzie"},
                         {{"rosso", "arancio", "giallo", "info"}, "no"},
                         {{"giallo", "rosso"}, "no"}};
    for (const Caso& c : casi) {
        std::vector<DaFare> v;
        // The title and the steps play no part in the verdict, so they are filler.
        for (const char* l : c.livelli) v.push_back({l, "x", {}});
        EXPECT_EQ(verdetto_di(v), c.verdetto);
    }
    std::vector<DaFare> v = {{"rosso", "", {}}, {"info", "", {}}, {"giallo", "", {}}};
    // The second argument is the index to start from: from 1 the "rosso" at 0 is no longer seen
    // and "giallo" is the worst. From 3, the end of the list, nothing is left and the result is
    // "verde".
    EXPECT_EQ(colore_peggiore(v, 0), "rosso");
    EXPECT_EQ(colore_peggiore(v, 1), "giallo");
    EXPECT_EQ(colore_peggiore(v, 3), "verde");
    EXPECT_EQ(peso_di("arancio"), "garanzia");
    EXPECT_EQ(peso_di("info"), "info");
}

TEST(Analisi, AvanzamentoEImpronta) {
    MacchinaFinta f;
    Macchina m = f.macchina();
    Analisi a;
    // Before any run the status is already a full document, with the steps listed as waiting, so
    // the page has something to show.
    const std::string fermo = stato_analisi(a);
    EXPECT_EQ(
        fermo.rfind(
            "{\"in_corso\":false,\"passi\":[{\"nome\":\"Operating system and CPU\",\"stato\":\"attesa\"", 0),
        0u);

    // Hold the run inside its first step to see the progress document.
    std::mutex mu;
    std::condition_variable cv;
    bool entrato = false, via = false;
    // Copied before it is replaced, because the new function calls it; reading m.sistema from
    // inside would call itself.
    auto sistema = m.sistema;
    // Holds references to this test's locals, so the thread has to be joined before the test ends.
    m.sistema = [&] {
        std::unique_lock<std::mutex> l(mu);
        entrato = true;
        cv.notify_all();
        // The condition covers both a wake-up without cause and a `via` set before the wait
        // begins.
        cv.wait(l, [&] { return via; });
        return sistema();
    };
    std::string perche;
    // Asked of a newly built Macchina, because the sistema of `m` blocks until `via` is set.
    EXPECT_TRUE(serve_analisi(f.macchina(), perche));
    EXPECT_EQ(perche, "first launch on this machine");
    std::string errore;
    ASSERT_TRUE(avvia_analisi(a, m, "10.0.0.20", "", 8080, errore));
    {
        std::unique_lock<std::mutex> l(mu);
        // Waits until the run is inside its first step; read earlier, the status could still show
        // that step as waiting.
        cv.wait(l, [&] { return entrato; });
    }
    const std::string corre = stato_analisi(a);
    EXPECT_EQ(errore_json(corre), "");
    EXPECT_EQ(
        corre.rfind(
            "{\"in_corso\":true,\"passi\":[{\"nome\":\"Operating system and CPU\",\"stato\":\"in corso\"", 0),
        0u);
    // The last step closes the document, so a running check shows its steps without a verdict or
    // any results.
    EXPECT_NE(
        corre.find("{\"nome\":\"Drive write test\",\"stato\":\"attesa\",\"esito\":\"\",\"nota\":\"\"}]}"),
        std::string::npos);
    // The other addresses and port passed here have no effect: the call returns true and the first
    // run goes on.
    EXPECT_TRUE(avvia_analisi(a, m, "", "", 1, errore)) << "a start while running is ignored";
    {
        // Set under the lock, so the change cannot slip in between the run's test of the condition
        // and its going to sleep, which would lose the wake-up.
        std::lock_guard<std::mutex> l(mu);
        via = true;
    }
    cv.notify_all();
    // After the join the run has stored its document, so the status and the fingerprint below can
    // be checked without waiting.
    a.filo.join();
    EXPECT_EQ(valore_json(stato_analisi(a), "programma"), "Pelagora");

    // Same machine: no check due. A driver update changes the fingerprint.
    perche.clear();
    // The fingerprint of the unchanged machine equals the one stored by the run just ended, and no
    // reason is written.
    EXPECT_FALSE(serve_analisi(f.macchina(), perche));
    EXPECT_EQ(perche, "");
    f.decklink.versione = "16.2";
    EXPECT_TRUE(serve_analisi(f.macchina(), perche));
    EXPECT_EQ(perche, "the machine has changed since the last check");
    // Fixes the order of the parts: CPU, rounded memory, video card, driver version, ports and
    // last the PCIe card, which is the name without a number. A change in this format would make
    // stored fingerprints differ.
    EXPECT_EQ(impronta_macchina(f.macchina()),
              "Test CPU 9000|32 GB|Test GPU|Desktop Video 16.2|DeckLink Quad HDMI (1)|DeckLink Quad HDMI (2)|"
              "DeckLink Quad HDMI (3)|DeckLink Quad HDMI (4)|DeckLink Quad HDMI");
}

// A run cancelled inside the encode test: it ends at once with a document
// that says so, keeps the steps done and stores nothing, so the check is due
// again; a cancel before any step leaves every step waiting.
TEST(Analisi, UnaCorsaAnnullata) {
    MacchinaFinta f;
    Analisi a;
    std::atomic<bool> visto{false};
    // The cancel comes from inside the first encode round. Reading `annulla` after setting
    // a.annullare proves that the encoder watches the same flag and not a copy.
    f.durante_codifica = [&](const std::atomic<bool>& annulla) {
        a.annullare = true;
        visto = annulla.load();
    };
    // The line printed on cancelling is checked too, so the output is captured around this run
    // alone.
    testing::internal::CaptureStdout();
    analizza(a, f.macchina(), "10.0.0.20", "", 8080);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "system check cancelled\n");
    EXPECT_TRUE(visto.load()) << "the encode test is given the run's flag";
    EXPECT_EQ(f.encodes.size(), 1u) << "no round after the cancel";
    const std::string d = stato_analisi(a);
    EXPECT_EQ(errore_json(d), "") << d;
    // The cancelled document has its own opening with "annullato", and no verdict, as the next
    // check shows.
    EXPECT_EQ(d.rfind("{\"in_corso\":false,\"annullato\":true,\"passi\":[", 0), 0u) << d;
    EXPECT_EQ(valore_json(d, "verdetto"), "");
    // Steps 0 to 7 were over before the encode test, which is step 8; step 9 was never reached.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(passo(d, i, "stato"), "fatto") << i;
    EXPECT_EQ(passo(d, 8, "stato"), "annullato");
    EXPECT_EQ(passo(d, 8, "nota"), "cancelled");
    EXPECT_EQ(passo(d, 9, "stato"), "attesa");
    // Without a stored file there is no fingerprint to compare with, which is why the check below
    // is due.
    EXPECT_FALSE(fs::exists(fs::path(f.casa.percorso) / "macchina.json"));
    std::string perche;
    EXPECT_TRUE(serve_analisi(f.macchina(), perche));

    // Cancelled on its own thread before it ran a step (annulla_analisi waits).
    f.durante_codifica = nullptr;
    // The second half uses the same Analisi again, so a new start must be accepted after a
    // cancelled run.
    Macchina m = f.macchina();
    std::mutex mu;
    std::condition_variable cv;
    bool entrato = false;
    auto sistema = m.sistema;
    m.sistema = [&] {
        {
            // The lock ends with this block, before the polling loop: held through it, the test
            // thread could never return from its wait to send the cancel.
            std::lock_guard<std::mutex> l(mu);
            entrato = true;
        }
        cv.notify_all();
        while (!a.annullare.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return sistema();
    };
    std::string errore;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(avvia_analisi(a, m, "10.0.0.20", "", 8080, errore)) << errore;
    {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return entrato; });
    }
    // Returns once the run has ended, so the state can be read straight away with no join here.
    EXPECT_TRUE(annulla_analisi(a));
    // Ends the capture; the text is dropped because the message was already checked above.
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(a.in_corso.load());
    const std::string d2 = stato_analisi(a);
    EXPECT_NE(d2.find("\"annullato\":true"), std::string::npos) << d2;
    // The step counts as cancelled although its function did return values: the flag was set while
    // it ran.
    EXPECT_EQ(passo(d2, 0, "stato"), "annullato");
    EXPECT_EQ(passo(d2, 1, "stato"), "attesa");
    EXPECT_FALSE(annulla_analisi(a)) << "nothing runs any more";
}

TEST(Analisi, InventarioDallaScheda) {
    DriverScritto d;
    auto uno = std::make_shared<DispositivoScritto>("Card (1)");
    auto due = std::make_shared<DispositivoScritto>("Card (2)");
    // A device that can only play back still gets a port in the inventory, but not as an input.
    due->vios = supporta_riproduzione;
    // Two connector bits together, to check that their names are joined with "and".
    uno->vicn = connessione_sdi | connessione_hdmi;
    d.dispositivi = {uno, due};
    const InventarioDeckLink inv = inventario_decklink(&d);
    EXPECT_TRUE(inv.driver);
    ASSERT_EQ(inv.porte.size(), 2u);
    EXPECT_TRUE(inv.porte[0].ingresso);
    EXPECT_EQ(inv.porte[0].connessioni, "SDI and HDMI");
    EXPECT_FALSE(inv.porte[1].ingresso);
    // Formats are capture formats here, so a port that is not an input has none of them.
    EXPECT_FALSE(inv.porte[1].p25 || inv.porte[1].i50 || inv.porte[1].u25);
    // A driver that reports itself absent and a null pointer lead to the same result, an inventory
    // without a driver.
    d.presente = false;
    EXPECT_FALSE(inventario_decklink(&d).driver);
    EXPECT_FALSE(inventario_decklink(nullptr).driver);
}

TEST(Dischi, MisureRegistrate) {
    // A second measurement of the same drive replaces the first, so one entry is left.
    std::string t = aggiorna_dischi("", "D", 1500);
    t = aggiorna_dischi(t, "D", 1900);
    EXPECT_EQ(t, "{\n  \"D\": 1900\n}\n");
    t = aggiorna_dischi("", "E", 850);
    t = aggiorna_dischi(t, "D", 1900);
    // The entry just written goes to the front: E was behind D after the line above and comes
    // first again with its new value. The same happens to D with 2000.
    t = aggiorna_dischi(t, "E", 860);
    EXPECT_EQ(t, "{\n  \"E\": 860,\n  \"D\": 1900\n}\n");
    t = aggiorna_dischi(t, "D", 2000);
    EXPECT_EQ(t, "{\n  \"D\": 2000,\n  \"E\": 860\n}\n");
}

TEST(Dischi, CartellaEDisco) {
    // Sized once and not changed afterwards, since the checks compare addresses of its elements.
    std::vector<Disco> d(3);
    d[0].lettera = "/";
    d[1].lettera = "/media/a";
    d[2].lettera = "/media/a/b";
    // Both "/" and "/media/a" contain this folder; the longest mount point wins.
    EXPECT_EQ(disco_della_cartella(d, "/media/a/x"), &d[1]);
    // Whole path components are compared: "/media/ab" begins with the same letters as "/media/a"
    // but belongs to "/".
    EXPECT_EQ(disco_della_cartella(d, "/media/ab"), &d[0]);
    EXPECT_EQ(disco_della_cartella(d, "/media/a/b/c"), &d[2]);
    // A mount point belongs to its own drive, not to the one above it.
    EXPECT_EQ(disco_della_cartella(d, "/media/a"), &d[1]);
    // A relative path has no drive, even though "/" is in the list.
    EXPECT_EQ(disco_della_cartella(d, "relativa"), nullptr);
    const std::string j = dischi_json({d[1]});
    EXPECT_EQ(errore_json(j), "");
    EXPECT_EQ(j.find("chiave"), std::string::npos) << "the page never sees the file system key";
}

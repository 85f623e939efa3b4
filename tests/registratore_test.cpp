// The interactive recorder in-process on the simulated card: the routes of
// the page, their refusals, the status document before, during and after a
// recording, and the helpers of the start from the page.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "capture/scheda_simulata.h"
#include "common/cartelle.h"
#include "common/json.h"
#include "support/json_valido.h"
#include "support/processo.h"
#include "web/host.h"
#include "web/registrazione_pagina.h"
#include "web/rotte.h"
#include "web/stato_registratore.h"

namespace fs = std::filesystem;

namespace {

// A private user folder (settings, setups, input map) for each test.
class Registratore : public ::testing::Test {
  protected:
    // Takes the place of the user's home for one test. The fixture outlives the host made in the
    // test body, so this object still exists while the host is being shut down.
    CartellaTemporanea casa;
    // A folder inside the temporary home, made by SetUp but not written into the settings. A test
    // that records must hand it over itself, through "/impostazioni" or straight into the
    // settings.
    std::string destinazione;

    // The environment belongs to the whole process and changing it is not thread-safe, so it is
    // set here, before a test makes its host and the threads that come with it. USERPROFILE goes
    // away so that HOME alone decides the user folder.
    void SetUp() override {
        setenv("HOME", casa.percorso.c_str(), 1);
        unsetenv("USERPROFILE");
        destinazione = (fs::path(casa.percorso) / "dest").string();
        fs::create_directories(destinazione);
    }

    // SetUp does not create this folder. A test that puts a file such as "porte.json" in it before
    // making the host has to create it first.
    fs::path utente() const { return fs::path(casa.percorso) / "Pelagora"; }

    // The host on the simulated card, its inputs open; the load monitor reads
    // fixed figures.
    std::unique_ptr<StatoInterfaccia> host(ScenarioScheda scenario = scenario_predefinito()) {
        // These sources must be filled before prepara_host takes them. They make the load figures
        // of the status document predictable enough to be compared as text.
        Carico::Sorgenti sorgenti;
        // The comma expression zeroes the times and then returns true for a successful reading. As
        // no two samples differ, the processor load stays at 0.0.
        sorgenti.tempi_cpu = [](piattaforma::TempiCpu& t) { return t = {}, true; };
        sorgenti.memoria = [](piattaforma::StatoMemoria& m) {
            // Half of 8 GiB, so the used and the free part are both 4 GiB. The status document
            // shows this as "ram" 50.0, "ram_usata_gb" 4.0 and "ram_gb" 8.0.
            m = {50.0, 8ull << 30, 4ull << 30};
            return true;
        };
        // An empty optional means that there is no GPU figure, and it comes out as -1.0, which
        // cannot be taken for an idle GPU at 0.0.
        sorgenti.gpu = [] { return std::optional<double>(); };
        auto s = prepara_host(std::make_unique<SchedaSimulata>(scenario), false, sorgenti);
        // With this set, "/" serves the recorder page even when a system check is due. OtherRoutes
        // clears it again to see the other page.
        s->accettato = true;
        apri_anteprima(*s);
        return s;
    }

    // One route as the server calls it: handled or not, and the body.
    static bool chiedi(StatoInterfaccia& s, const std::string& percorso, const std::string& query,
                       std::string& corpo, std::string* tipo = nullptr) {
        // The content type starts as JSON and a route overwrites it when it answers with something
        // else, as "/" does with HTML. The body is cleared because tests pass the same string to
        // several calls.
        std::string t = "application/json; charset=utf-8";
        corpo.clear();
        // Work that a route leaves for later is run right below on this same thread, and its
        // result replaces the body. A test therefore gets the final answer from one call, without
        // waiting.
        const bool gestita = gestore_interfaccia(s, percorso, query, corpo, t);
        // A route whose script takes long leaves its work to be run apart.
        if (Marcatore::Differita lavoro = s.marcatore->prendi_differita()) corpo = lavoro();
        if (tipo) *tipo = t;
        return gestita;
    }
    // The short form for routes that must exist: an unhandled path fails the test here. To check
    // that a path is not handled, use the form above, which returns that as a bool.
    static std::string chiedi(StatoInterfaccia& s, const std::string& percorso,
                              const std::string& query = {}) {
        std::string corpo;
        EXPECT_TRUE(chiedi(s, percorso, query, corpo)) << percorso;
        return corpo;
    }

    // Polling does more than look: building the status document also applies results that finished
    // jobs have left, such as measured delays or the name given back after a failed start. The
    // document returned is the one that met the condition, so later checks read the same snapshot.
    template <typename F>
    static std::string attendi(StatoInterfaccia& s, F condizione) {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::string d;
        while (std::chrono::steady_clock::now() < limite) {
            d = stato_registratore(s);
            if (condizione(d)) return d;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A timeout marks the test as failed but still returns the last document, so the caller
        // goes on and its own checks print what was wrong.
        ADD_FAILURE() << "condition never met: " << d;
        return d;
    }
};

// Cuts out the text from `da`, included, up to the next `a`, left out. With "{\"n\":1," and "}" it
// gives one input's object without its closing brace. The search for `a` starts after `da`, so
// `da` may contain it. Without `da` the result is empty; without `a` it runs to the end.
std::string tra(const std::string& d, const std::string& da, const std::string& a) {
    const size_t i = d.find(da);
    if (i == std::string::npos) return {};
    const size_t j = d.find(a, i + da.size());
    return d.substr(i, j == std::string::npos ? std::string::npos : j - i);
}

}  // namespace

// Arming comes from two places: the "armate" list of indices in the query and the stored track
// list. An "armate" that is present but empty still wins, so "armate=" with track "A" arms
// nothing, while no "armate" and no track list arms all three.
TEST(AvvioDaPagina, Arming) {
    const std::vector<std::string> ingressi = {"A", "B", "C"};
    const struct {
        const char* query;
        // Items are separated by "|"; a leading "-" leaves the input unarmed and "=" gives it a
        // name. The name starts after the first "=", so "A=x=y" names A "x=y", and the name in
        // "-A=Zero" is not reported because A is not armed.
        const char* tracce;
        // One entry per input, in the order of `ingressi`. Indices outside 0 to 2 are skipped:
        // "armate=3,-1,1" arms B alone, and a number too large for an integer arms nothing instead
        // of wrapping round to a valid index.
        std::vector<bool> armate;
        std::vector<std::string> nomi;
    } casi[] = {
        {"", "", {true, true, true}, {"", "", ""}},
        {"armate=", "A", {false, false, false}, {"", "", ""}},
        {"armate=0,2", "", {true, false, true}, {"", "", ""}},
        {"armate=3,-1,1", "", {false, true, false}, {"", "", ""}},
        {"armate=x", "", {true, false, false}, {"", "", ""}},  // no digits read as 0
        {"armate=,,2,", "", {false, false, true}, {"", "", ""}},
        {"armate=99999999999999999999", "", {false, false, false}, {"", "", ""}},
        {"", "-A=Zero|B=Cam 2", {false, true, false}, {"", "Cam 2", ""}},
        {"", "C|A=x=y||-B", {true, false, true}, {"x=y", "", ""}},
        {"", "D", {false, false, false}, {"", "", ""}},
        {"armate=1", "A=Zero", {false, true, false}, {"", "", ""}},  // the query wins
    };
    for (const auto& c : casi) {
        // Filled by the call below as an output argument, with one entry per input even when it is
        // empty, so it has to be checked after that call. A fresh vector keeps one case's names
        // out of the next.
        std::vector<std::string> nomi;
        EXPECT_EQ(ingressi_armati(ingressi, c.query, c.tracce, nomi), c.armate)
            << c.query << " / " << c.tracce;
        EXPECT_EQ(nomi, c.nomi) << c.query << " / " << c.tracce;
    }
}

// The check returns an empty text for a good name and the reason for a bad one. "." and ".." are
// refused because they would mean the destination itself or its parent, while "..." is an ordinary
// name.
TEST(AvvioDaPagina, RecordingNameStaysOneFolder) {
    for (const char* buono : {"Recording 2026-01-01 10-00", "Take 1", "a.b", "...", " x "})
        EXPECT_EQ(controlla_nome_registrazione(buono), "") << buono;
    // These are std::string because the last one holds a NUL: built with the length 3 it keeps all
    // of "a\0b", where a plain C string would end at "a" and pass as a good name.
    for (const std::string cattivo :
         {std::string(""), std::string("   "), std::string("."), std::string(".."), std::string("a/b"),
          std::string("a\\b"), std::string("a\nb"), std::string("a\x7f"), std::string("a\0b", 3)})
        EXPECT_NE(controlla_nome_registrazione(cattivo), "") << cattivo;
    // The rest of the name depends on the clock, so the comparison stops after the first two
    // digits of the year.
    EXPECT_EQ(nome_datato().rfind("Recording 20", 0), 0u);
}

// Trailing blanks and the carriage return are cut before the comparison, which is for the whole
// word and minds capitals: "esci \r" closes, "Quit" and "quitter" do not.
TEST(Tastiera, CloseWordsAndLines) {
    Tastiera t;
    for (const char* riga : {"quit", "esci \r", "exit", "q  "}) {
        // riga_tastiera raises this flag, and it has to be lowered before each word, or the first
        // word's success would hide a failure of the following ones.
        t.chiudere = false;
        riga_tastiera(t, riga);
        EXPECT_TRUE(t.chiudere.load()) << riga;
    }
    t.chiudere = false;
    for (const char* riga : {"", "red applause  \r", "Quit", "quitter"}) riga_tastiera(t, riga);
    EXPECT_FALSE(t.chiudere.load());
    // The close words given earlier are absent here: they raise the flag and are not queued. An
    // empty line is queued like any other text.
    EXPECT_EQ(std::vector<std::string>(t.righe.begin(), t.righe.end()),
              (std::vector<std::string>{"", "red applause", "Quit", "quitter"}));
}

TEST_F(Registratore, StatusBeforeAnyRecording) {
    ScenarioScheda scenario = scenario_predefinito();
    // An input in use refuses to open, which gives this test one failed input among working ones.
    // It must be set before host() opens the inputs. Index 1 is the card's "Simulated Input (2)"
    // and "n":1 in the document.
    scenario.porte[1].in_uso = true;
    auto s = host(scenario);
    const std::string d = stato_registratore(*s);
    ASSERT_EQ(errore_json(d), "") << d;
    // rfind with position 0 matches at the very start, so this pins the first fields and their
    // order. It stops at the timecode, whose value changes from run to run.
    EXPECT_EQ(
        d.rfind("{\"fase\":\"ferma\",\"registra\":false,\"versione\":\"0.9 beta 4\",\"timecode\":\"", 0), 0u)
        << d;
    // The search is limited to the part between the first "tc_dal_segnale" and "ingressi", because
    // keys such as "cartella" also occur further on, in the drive measurement and in the settings.
    for (const char* assente : {"\"inizio\"", "\"cartella\":\"", "\"tracce\"", "\"persi\"", "\"controlli\"",
                                "\"hyperdeck_record\"", "\"secondi\""})
        EXPECT_EQ(tra(d, "\"tc_dal_segnale\"", "\"ingressi\"").find(assente), std::string::npos) << assente;
    // One long literal pins the order of the fields as well as their idle values. An "esito" of
    // null means that the job has given no result yet, which differs from a result that reports an
    // error.
    EXPECT_NE(
        d.find(
            ",\"marker\":0,\"elenco_marker\":[],\"errore\":\"\",\"errore_tc\":0,\"ultima\":null,"
            "\"interrotte\":{\"in_corso\":false,\"elenco\":[]},\"progetto\":\"\",\"progetto_stato\":0,"
            "\"nomi_letti\":\"\",\"nomi_errore\":\"\",\"nomi_in_corso\":false,\"aux_atem\":0,"
            "\"ritardi\":{\"in_corso\":false,\"esito\":null},\"mappa\":{\"in_corso\":false,\"esito\":null},"
            "\"cerca\":{\"in_corso\":false,\"atem\":[],\"hyperdeck\":[]},\"ingressi\":[{\"n\":0,"),
        std::string::npos)
        << d;

    // The input taken by another program.
    const std::string secondo = tra(d, "{\"n\":1,", "}");
    EXPECT_NE(secondo.find(
                  "\"porta\":\"Simulated Input (2)\",\"connettore\":\"SDI\",\"aperta\":false,\"errore\":\""),
              std::string::npos)
        << secondo;
    EXPECT_NE(secondo.find("EnableVideoInput refused"), std::string::npos) << secondo;
    EXPECT_NE(secondo.find("\"segnale\":false,\"tc\":\"--\",\"tc_dal_segnale\":false,"), std::string::npos)
        << secondo;
    EXPECT_NE(
        secondo.find("\"db\":[-120.0,-120.0],\"aux\":0,\"sorgente\":0,\"nome_sorgente\":\"\",\"ritardo\":0"),
        std::string::npos)
        << secondo;
    EXPECT_NE(tra(d, "{\"n\":0,", "}").find("\"aperta\":true,\"errore\":\"\""), std::string::npos);
    // An open input shows the format it was opened in even before the card
    // reports one; the one that failed to open shows none.
    EXPECT_NE(tra(d, "{\"n\":0,", "}").find("\"formato\":\"1080p25\""), std::string::npos) << d;
    EXPECT_NE(secondo.find("\"formato\":\"\""), std::string::npos) << secondo;

    // The load monitor's last sample (none yet, or the fixed figures); no
    // GPU; an empty destination has no drive.
    const std::string carico = tra(d, "\"carico\":", "}");
    // The two texts differ in the memory figures alone. The processor figure is 0.0 either way
    // because the times read are constant, and the GPU stays at -1.0 with or without a sample.
    EXPECT_TRUE(
        carico == "\"carico\":{\"cpu\":0.0,\"gpu\":-1.0,\"ram\":0.0,\"ram_usata_gb\":0.0,\"ram_gb\":0.0" ||
        carico == "\"carico\":{\"cpu\":0.0,\"gpu\":-1.0,\"ram\":50.0,\"ram_usata_gb\":4.0,\"ram_gb\":8.0")
        << carico;
    EXPECT_NE(d.find("},\"disco\":{\"esiste\":false,\"libero_gb\":0.0,\"totale_gb\":0.0,\"mb_s\":0},"
                     "\"misura\":{\"in_corso\":false,\"mb_s\":-1,\"cartella\":\"\"},\"lavori_fermati\":\"\","
                     "\"impostazioni\":{\n  "
                     "\"cartella\": \"\","),
              std::string::npos)
        << d;
    // The settings are the last member: the first brace closes them and the second closes the
    // whole document.
    EXPECT_EQ(d.substr(d.size() - 4), "\n}\n}");

    // The settings are changed directly, without the route, and the next status document already
    // describes the new folder. A path that does not exist gives the same zeros as an empty one.
    s->impostazioni.cartella = destinazione;
    const std::string disco = tra(stato_registratore(*s), "\"disco\":", "}");
    EXPECT_EQ(disco.rfind("\"disco\":{\"esiste\":true,\"libero_gb\":", 0), 0u) << disco;
    s->impostazioni.cartella = destinazione + "/missing";
    EXPECT_EQ(tra(stato_registratore(*s), "\"disco\":", "}"),
              "\"disco\":{\"esiste\":false,\"libero_gb\":0.0,\"totale_gb\":0.0,\"mb_s\":0");
}

TEST_F(Registratore, StatusStaysValidJsonWhateverTheTextsHold) {
    ScenarioScheda scenario = scenario_predefinito();
    // A mix of what JSON has to escape (quote, backslash, control characters) and of bytes that
    // are not valid UTF-8: a stray byte, a lead byte followed by "(", an encoded surrogate and a
    // sequence cut short at the end.
    const std::string ostile = std::string("Cam \"2\" \\ \x01\t\x7f \xff\xc3(\xed\xa0\x80 \xe2\x82");
    scenario.porte[0].nome = ostile;
    auto s = host(scenario);
    s->impostazioni.cartella = destinazione + "/\"quoted\" \\ \x02 \xfe";
    {
        // The mutex guards the texts that worker threads write too. The inner scope releases it
        // before the status document is built, since a std::mutex must not be taken twice by the
        // same thread.
        std::lock_guard<std::mutex> l(s->blocco);
        s->errore = "bad \xc0\xaf byte \x1b";
        s->progetto = ostile;
        s->trovati_atem = {ostile};
    }
    const std::string d = stato_registratore(*s);
    EXPECT_EQ(errore_json(d), "") << d;
    // The two bad bytes before "(" each become one replacement character and the "(" itself
    // survives. The byte 7f is passed through as it is, since JSON does not require it to be
    // escaped.
    EXPECT_NE(d.find("\"porta\":\"Cam \\\"2\\\" \\\\ \\u0001\\t\x7f \xEF\xBF\xBD\xEF\xBF\xBD("),
              std::string::npos)
        << d;
}

TEST_F(Registratore, InputMapAndSwitcherNamesNameTheSources) {
    fs::create_directories(utente());
    // Inputs are matched by name, not by position. "Simulated Input (2)" is left out on purpose,
    // to show that an input without an entry gets aux 0 and no source.
    std::ofstream(utente() / "porte.json") << "{\"ingressi\": [{\"nome\": \"Simulated Input (1)\", \"aux\": "
                                              "10}, {\"nome\": \"Simulated Input (3)\", "
                                              "\"aux\": 1}]}";
    auto s = host();
    {
        std::lock_guard<std::mutex> l(s->blocco);
        // Two lookups in a row: the first input has aux 10 in the map, and aux 10 carries source
        // 7, "Wide". The name comes from the aux entry; "aux_atem" is 2 because "aux" has two
        // entries.
        s->nomi_atem =
            "{\"aux\":{\"1\":{\"sorgente\":3,\"nome\":\"Cam 3\"},\"10\":{\"sorgente\":7,\"nome\":\"Wide\"}},"
            "\"nomi\":{\"1\":\"Cam 1\"}}";
    }
    const std::string d = stato_registratore(*s);
    EXPECT_NE(d.find("\"aux_atem\":2,"), std::string::npos);
    EXPECT_NE(tra(d, "{\"n\":0,", "}").find("\"aux\":10,\"sorgente\":7,\"nome_sorgente\":\"Wide\""),
              std::string::npos)
        << d;
    EXPECT_NE(tra(d, "{\"n\":1,", "}").find("\"aux\":0,\"sorgente\":0,\"nome_sorgente\":\"\""),
              std::string::npos);
    EXPECT_NE(tra(d, "{\"n\":2,", "}").find("\"aux\":1,\"sorgente\":3,\"nome_sorgente\":\"Cam 3\""),
              std::string::npos);
}

// "/nomi" with a stand-in "nomi_atem.py" that prints what each case asks.
TEST_F(Registratore, SwitcherNamesReading) {
    // Declared before the host and so destroyed after it: a script started by the host keeps its
    // folder until the host has gone.
    CartellaTemporanea programma;
    fs::create_directories(fs::path(programma.percorso) / "script");
    auto s = host();
    s->programma = programma.percorso;
    // The source name holds escaped quotes, so the comparison also shows that the script's
    // document is passed on unchanged, without being escaped a second time.
    const std::string buono = "{\"aux\":{\"1\":{\"sorgente\":2,\"nome\":\"Cam \\\"2\\\"\"}},\"nomi\":{}}";
    // Without an address nothing starts.
    EXPECT_EQ(chiedi(*s, "/nomi", "leggi=1"), "{\"in_corso\":false,\"ora\":\"\",\"errore\":\"\",\"atem\":{}}");
    s->impostazioni.atem = "10.0.0.9";
    // The order of the cases matters, because the last good document is kept. The first two leave
    // "{}", as nothing good has been read yet; the last one reports its error and still shows the
    // document of the case before it.
    struct Caso {
        std::string uscita;  // what the script prints
        std::string errore;  // the names error afterwards
        std::string atem;    // the document afterwards
    } casi[] = {
        {"{}", "unrecognised response", "{}"},
        {"", "unrecognised response", "{}"},
        {"{\"aux\":{}}", "", "{\"aux\":{}}"},
        {"connecting...\n" + buono + "\n", "", buono},
        {"{\"errore\":\"no ATEM answered at 10.0.0.9:9910\"}", "no ATEM answered at 10.0.0.9:9910", buono},
    };
    for (const Caso& c : casi) {
        // The temporary stream is closed at the end of the statement, so the script is complete on
        // disk before the route starts it. stringa_json doubles as a quoting function here, since
        // its output for these texts is also a valid Python string.
        std::ofstream(fs::path(programma.percorso) / "script" / "nomi_atem.py")
            << "import sys\nassert sys.argv[1:] == ['--atem', '10.0.0.9']\nsys.stdout.write(" << stringa_json(c.uscita)
            << ")\n";
        // The reading runs on its own thread and may already be over when the answer is made, so
        // the value of "in_corso" is left open.
        const std::string avvio = chiedi(*s, "/nomi", "leggi=1");
        EXPECT_EQ(avvio.rfind("{\"in_corso\":", 0), 0u) << avvio;
        attendi(*s, [](const std::string& d) { return d.find("\"nomi_in_corso\":false") != std::string::npos; });
        const std::string d = chiedi(*s, "/nomi");
        EXPECT_NE(d.find(",\"errore\":" + stringa_json(c.errore) + ",\"atem\":" + c.atem + "}"), std::string::npos)
            << c.uscita << " -> " << d;
        // Compares two truths: the time of reading is empty exactly when no document has been
        // kept. After the final case it is still there, although that reading failed.
        EXPECT_EQ(d.find("\"ora\":\"\"") != std::string::npos, c.atem == "{}") << d;
    }
    // The status document counts the aux outputs of the document kept.
    EXPECT_NE(stato_registratore(*s).find("\"aux_atem\":1,"), std::string::npos);
}

// "/mappa-ingressi": its refusals in order, then runs of a stand-in
// "mappa_porte.py" whose answer is its last line beginning with "{".
TEST_F(Registratore, InputMapRoute) {
    CartellaTemporanea programma;
    const fs::path script = fs::path(programma.percorso) / "script" / "mappa_porte.py";
    fs::create_directories(script.parent_path());
    auto s = host();
    s->programma = programma.percorso;
    const std::string senza_atem =
        "{\"errore\":\"set the ATEM address first: the input map switches its aux outputs\"}";
    EXPECT_EQ(chiedi(*s, "/mappa-ingressi"), senza_atem);
    s->impostazioni.atem = "10.0.0.9";
    // Several reasons for refusal are set at once and then removed one by one, so each answer
    // shows which check comes first: recording, then a map already being made, then a delay
    // measurement. No job is running behind these flags; they are set by hand.
    s->ritardi_in_corso = true;
    s->mappa_in_corso = true;
    s->fase = fase_registra;
    EXPECT_EQ(chiedi(*s, "/mappa-ingressi"), "{\"errore\":\"the input map cannot be made while recording\"}");
    s->fase = fase_ferma;
    EXPECT_EQ(chiedi(*s, "/mappa-ingressi"), "{\"errore\":\"the input map is already being made\"}");
    s->mappa_in_corso = false;
    EXPECT_EQ(chiedi(*s, "/mappa-ingressi"),
              "{\"errore\":\"delay measurement in progress: wait until it restores the ATEM\"}");
    s->ritardi_in_corso = false;
    // The comma form is refused although "/misura-ritardi" passes a comma list to its own script:
    // here two numbers mean a range. The check below shows that refusals leave no result behind.
    EXPECT_EQ(chiedi(*s, "/mappa-ingressi", "aux=9,12"),
              "{\"errore\":\"aux range: a number or two joined by a dash, for example 9-12\"}");
    EXPECT_EQ(tra(stato_registratore(*s), "\"mappa\":", "}"), "\"mappa\":{\"in_corso\":false,\"esito\":null");

    // `argomenti` and `programma_py` are Python source pasted into the script, while `esito` is
    // the JSON expected in the status document. In the first case two lines begin with "{" and the
    // later one counts. In the third the later one is cut short, and the good line before it is
    // not used in its place.
    struct Caso {
        std::string query, argomenti, programma_py, esito;
    } casi[] = {
        {"aux=9-12", "['--nel-registratore', '--atem', '10.0.0.9', '--aux', '9-12']",
         "print('aux 9: Simulated Input (1)')\nprint('{\"ok\":false}')\nprint('{\"ok\":true,\"rimesso\":true}')\n",
         "{\"ok\":true,\"rimesso\":true}"},
        {"", "['--nel-registratore', '--atem', '10.0.0.9']", "print('working')\n",
         "{\"ok\":false,\"errore\":\"the input map script gave no result\"}"},
        // A result line cut short (a killed script) is not pasted into "/stato".
        {"", "['--nel-registratore', '--atem', '10.0.0.9']",
         "print('{\"ok\":true}')\nprint('{\"ok\": true, \"ingressi\": [{\"nome\": \"Simulated In')\n",
         "{\"ok\":false,\"errore\":\"the input map script's result is not valid JSON\"}"},
    };
    for (const Caso& c : casi) {
        std::ofstream(script) << "import sys\nassert sys.argv[1:] == " << c.argomenti << ", sys.argv\n" << c.programma_py;
        // This answer says that the job has started; how it ended is read from the status
        // document.
        EXPECT_EQ(chiedi(*s, "/mappa-ingressi", c.query), "{\"ok\":true}");
        // The wait relies on "in_corso" being raised before the route returns. Otherwise the
        // document left by the previous case would meet the condition at once.
        const std::string d =
            attendi(*s, [](const std::string& d) { return d.find("\"mappa\":{\"in_corso\":false") != std::string::npos; });
        EXPECT_NE(d.find("\"mappa\":{\"in_corso\":false,\"esito\":" + c.esito + "}"), std::string::npos) << d;
        EXPECT_EQ(errore_json(d), "") << d;
    }
}

// "/misura-ritardi": its refusals in order, the choice of the reference, and
// a run with a stand-in "ritardi_porte.py". The simulated pictures never cut,
// so the reference sees no cuts; it keeps its own stored delay, which
// nothing measured.
TEST_F(Registratore, DelayMeasurementRoute) {
    CartellaTemporanea programma;
    const fs::path script = fs::path(programma.percorso) / "script" / "ritardi_porte.py";
    fs::create_directories(script.parent_path());
    fs::create_directories(utente());
    std::ofstream(utente() / "porte.json") << "{\"ingressi\":[{\"nome\":\"Simulated Input (2)\",\"aux\":3},"
                                              "{\"nome\":\"Simulated Input (1)\",\"aux\":5}]}";
    auto s = host();
    s->programma = programma.percorso;
    // The same method as in the input map test: every obstacle is present at first and they are
    // lifted in the order in which the route checks them, with the missing address after the busy
    // flags and the choice of inputs last.
    s->ritardi_in_corso = true;
    s->mappa_in_corso = true;
    s->fase = fase_registra;
    EXPECT_EQ(chiedi(*s, "/misura-ritardi"), "{\"errore\":\"delays cannot be measured while recording\"}");
    s->fase = fase_ferma;
    EXPECT_EQ(chiedi(*s, "/misura-ritardi"), "{\"errore\":\"a measurement is already running\"}");
    s->ritardi_in_corso = false;
    EXPECT_EQ(chiedi(*s, "/misura-ritardi"),
              "{\"errore\":\"the input map is being made: wait until it restores the ATEM\"}");
    s->mappa_in_corso = false;
    EXPECT_EQ(chiedi(*s, "/misura-ritardi"),
              "{\"errore\":\"set the ATEM address in Settings: the measurement performs the cuts\"}");
    s->impostazioni.atem = "10.0.0.9";
    // None of these selects an input: empty, out of range, not a number, and a wrong separator.
    // Unlike in the "armate" list of "/rec", a text without digits is not read as input 0, which
    // is open and would be accepted.
    for (const char* porte : {"", "9", "x,-1", "1;2"})
        EXPECT_EQ(chiedi(*s, "/misura-ritardi", std::string("porte=") + porte),
                  "{\"errore\":\"no open input to measure\"}")
            << porte;

    // Input 1 is the only one whose timecode comes with the signal.
    std::ofstream(script) << "import sys\nassert sys.argv[1:] == ['--atem', '10.0.0.9', '--aux', '3,5'], sys.argv\n"
                             "print('cut 1 of 10')\nprint('{\"ok\":true,\"rimesso\":true}')\n";
    // Two different values, neither of them zero, so that the end of the test can tell a delay
    // that was kept from one that was reset or copied from the other input.
    imposta_ritardo(s->impostazioni, "Simulated Input (2)", 4);
    imposta_ritardo(s->impostazioni, "Simulated Input (1)", 6);
    // The reference must already be receiving its timecode when the route is called, or the
    // request is refused. 2400 turns of 50 ms make a limit of two minutes; if it runs out, the
    // next check fails.
    for (int i = 0; i < 2400 && !s->ingressi.ingressi[0]->tc_dal_segnale(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Input 1 is asked for first and twice. The reference is still input 0, chosen for its
    // timecode and not for its place in the list, and the result below lists each input once, in
    // the order requested: n 1, then n 0.
    EXPECT_EQ(chiedi(*s, "/misura-ritardi", "porte=1,0,1"), "{\"ok\":true,\"riferimento\":\"Simulated Input (1)\"}");
    EXPECT_EQ(chiedi(*s, "/misura-ritardi", "porte=1"), "{\"errore\":\"a measurement is already running\"}");
    const std::string d =
        attendi(*s, [](const std::string& d) { return d.find("\"ritardi\":{\"in_corso\":false") != std::string::npos; });
    // With no cuts seen by the reference there is nothing to compare, so the other input gets -1
    // and "not measured". "atem_rimesso" is true all the same: it reports the script's "rimesso",
    // which does not depend on the measurement having worked.
    EXPECT_NE(d.find("\"ritardi\":{\"in_corso\":false,\"esito\":{\"riferimento\":\"Simulated Input (1)\",\"aux\":\"3,5\","
                     "\"stacchi_riferimento\":0,\"errore\":\"the reference did not see the cuts\",\"atem_rimesso\":true,"
                     "\"porte\":[{\"n\":1,\"porta\":\"Simulated Input (2)\",\"ritardo\":-1,\"nota\":\"not measured\"},"
                     "{\"n\":0,\"porta\":\"Simulated Input (1)\",\"ritardo\":6,\"nota\":\"reference input: its "
                     "stored delay of 6 frames is kept\"}]}}"),
              std::string::npos)
        << d;
    EXPECT_EQ(errore_json(d), "") << d;
    // Nothing measured changes a delay: the reference keeps its 6, the unmeasured input its 4.
    EXPECT_EQ(ritardo_di(s->impostazioni, "Simulated Input (1)"), 6);
    EXPECT_EQ(ritardo_di(s->impostazioni, "Simulated Input (2)"), 4);
    // The inputs themselves must agree with the settings, since the settings are what is stored
    // and the inputs are what is running.
    EXPECT_EQ(s->ingressi.ingressi[0]->ritardo(), 6);
    EXPECT_EQ(s->ingressi.ingressi[1]->ritardo(), 4);
}

// Without an input whose timecode comes with the signal there is nothing to
// measure against.
TEST_F(Registratore, DelayMeasurementNeedsAReference) {
    ScenarioScheda scenario = scenario_predefinito();
    // Takes the timecode away from the first input, the one that serves as reference in the test
    // above. The inputs still open, so the refusal is about the timecode and not about a missing
    // input.
    scenario.porte[0].timecode = TimecodeSimulato::nessuno;
    auto s = host(scenario);
    s->impostazioni.atem = "10.0.0.9";
    EXPECT_EQ(chiedi(*s, "/misura-ritardi", "porte=0,1"),
              "{\"errore\":\"an SDI input receiving the ATEM timecode is needed as reference\"}");
    // A refusal must not leave the flag raised: while it is up, "/rec" and "/esci" refuse too.
    EXPECT_FALSE(s->ritardi_in_corso.load());
}

TEST_F(Registratore, RecordingFromThePage) {
    ScenarioScheda scenario = scenario_predefinito();
    scenario.porte[1].in_uso = true;
    auto s = host(scenario);

    // The steps of this test build on each other. With no destination the route stops at that
    // first, before it looks at the tracks or the name.
    EXPECT_EQ(chiedi(*s, "/rec"), "{\"errore\":\"choose the destination\"}");
    EXPECT_EQ(chiedi(*s, "/stop"), "{\"errore\":\"not recording\"}");
    // "resolve=false" is what makes the text near the end say that no project was requested.
    std::string corpo = chiedi(*s, "/impostazioni", "cartella=" + destinazione + "&mbit=36&resolve=false");
    EXPECT_EQ(valore_json(corpo, "errore"), "");
    EXPECT_EQ(chiedi(*s, "/rec", "armate=1"), "{\"errore\":\"no track to record\"}");  // input 1 failed
    // A refused start takes nothing: the name field stays as the operator left it.
    EXPECT_EQ(s->impostazioni.nome, "");
    s->impostazioni.nome = "..";
    EXPECT_NE(chiedi(*s, "/rec").find("invalid recording name"), std::string::npos);
    // The name is set directly because "/impostazioni" refuses quotes. Here they test that the
    // folder is escaped wherever it appears in an answer or in the status document.
    s->impostazioni.nome = "Take \"1\"";
    // Of the inputs listed, the first is armed and named "Main", the second is armed but failed to
    // open, and the third is unarmed. That leaves a single track. This request has no "armate", so
    // the stored list decides.
    s->impostazioni.tracce = "Simulated Input (1)=Main|Simulated Input (2)|-Simulated Input (3)";

    const std::string cartella = (fs::path(destinazione) / "Take \"1\"").string();
    EXPECT_EQ(chiedi(*s, "/rec", "forza=1"), "{\"ok\":true,\"cartella\":" + stringa_json(cartella) + "}");
    EXPECT_EQ(s->impostazioni.nome, "");  // each name is used once
    // The phase has left "ferma" by the time "/rec" answers, so a second press is refused even if
    // the worker is still starting.
    EXPECT_EQ(chiedi(*s, "/rec"), "{\"errore\":\"already recording\"}");

    // Waiting for the end of "partenza", and not for "registra", lets a failed start end the wait
    // at once; the assertion after it then prints the error.
    std::string d = attendi(*s, [](const std::string& x) { return valore_json(x, "fase") != "partenza"; });
    ASSERT_EQ(errore_json(d), "") << d;
    ASSERT_EQ(valore_json(d, "fase"), "registra") << d;
    EXPECT_NE(d.find(",\"cartella\":" + stringa_json(cartella) +
                     ",\"tracce\":[{\"file\":\"Main\",\"porta\":"
                     "\"Simulated Input (1)\","),
              std::string::npos)
        << d;
    EXPECT_EQ(tra(d, "\"tracce\":[", "]").find("Simulated Input (2)"),
              std::string::npos);  // it failed to open
    EXPECT_NE(d.find("\"secondi\":"), std::string::npos);
    EXPECT_NE(d.find("\"controlli\":[{\"esito\":"), std::string::npos) << d;

    // While recording.
    for (const auto& [percorso, query, risposta] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"/impostazioni", "audio=8", "{\"errore\":\"settings cannot be changed while recording\"}"},
             {"/setup", "carica=x", "{\"errore\":\"setups cannot be changed while recording\"}"},
             {"/setup", "cancella=x", "{\"errore\":\"setups cannot be changed while recording\"}"},
             {"/esci", "", "{\"errore\":\"stop the recording first\"}"},
             {"/rec", "armate=0", "{\"errore\":\"already recording\"}"},
         })
        EXPECT_EQ(chiedi(*s, percorso, query), risposta) << percorso << "?" << query;
    // Listing the setups stays possible while recording; loading and deleting are what is refused.
    EXPECT_EQ(valore_json(chiedi(*s, "/setup"), "errore"), "");
    // The refusals above must have had no effect: the close flag is still down and the audio
    // setting still has its old value.
    EXPECT_FALSE(s->da_chiudere.load());
    EXPECT_EQ(s->impostazioni.audio, 2);

    // "/stop" answers when the request is taken, not when the files are finished, so the end of
    // the recording is awaited through the phase.
    EXPECT_EQ(chiedi(*s, "/stop"), "{\"ok\":true}");
    d = attendi(*s, [](const std::string& x) { return valore_json(x, "fase") == "ferma"; });
    ASSERT_EQ(errore_json(d), "") << d;
    EXPECT_EQ(d.find("\"secondi\""), std::string::npos);
    EXPECT_NE(d.find("\"registra\":false"), std::string::npos);
    // The folder and its tracks stay in the document after the stop, while "secondi" disappears.
    // Before the first recording none of them is there.
    EXPECT_NE(d.find(",\"cartella\":" + stringa_json(cartella) + ",\"tracce\":[{\"file\":\"Main\""),
              std::string::npos);
    EXPECT_NE(
        d.find(
            ",\"progetto\":\"Resolve project not requested: use the PROJECT button\",\"progetto_stato\":0,"),
        std::string::npos)
        << d;
    // Written into the recording's own folder and complete once the phase is back to "ferma". The
    // comparison stops before the value of "ram_max".
    const std::string carico = leggi_file(fs::path(cartella) / "carico.json");
    EXPECT_EQ(errore_json(carico), "") << carico;
    EXPECT_EQ(carico.rfind("{\"cpu_media\":0.0,\"cpu_max\":0.0,\"gpu_max\":-1.0,\"ram_max\":", 0), 0u)
        << carico;
    // "/esci" raises a flag and the host goes on answering, so a start that arrives in between has
    // to be refused explicitly, as the last line checks.
    EXPECT_EQ(chiusura(*s), "");
    EXPECT_EQ(chiedi(*s, "/esci"), "{\"ok\":true}");
    EXPECT_TRUE(s->da_chiudere.load());
    EXPECT_EQ(chiedi(*s, "/rec"), "{\"errore\":\"the recorder is closing\"}");
}

TEST_F(Registratore, EveryPhaseButStoppedIsRecording) {
    auto s = host();
    s->impostazioni.cartella = destinazione;
    // The phase is set by hand with no worker behind it. fase_registra is left out because "/stop"
    // would then have to end a recording that does not exist.
    for (const int fase : {fase_partenza, fase_fine}) {
        s->fase = fase;  // as while a worker starts or ends a recording
        EXPECT_EQ(chiedi(*s, "/stop"), "{\"errore\":\"not recording\"}") << fase;
        EXPECT_EQ(chiedi(*s, "/rec"), "{\"errore\":\"already recording\"}") << fase;
        EXPECT_EQ(chiedi(*s, "/esci"), "{\"errore\":\"stop the recording first\"}") << fase;
        EXPECT_EQ(chiedi(*s, "/impostazioni", "mbit=36"),
                  "{\"errore\":\"settings cannot be changed while recording\"}");
        EXPECT_EQ(chiusura(*s), "Recording in progress: press STOP before closing the recorder.");
        EXPECT_NE(stato_registratore(*s).find(std::string("{\"fase\":\"") + nome_fase(fase) + "\""),
                  std::string::npos);
    }
    // Back to the stopped phase before the host is destroyed, since there is no recording to wait
    // for.
    s->fase = fase_ferma;
    EXPECT_FALSE(s->da_chiudere.load());
}

TEST_F(Registratore, AFailedStartIsShown) {
    auto s = host();
    s->impostazioni.cartella = destinazione;
    s->impostazioni.nome = "Full";
    fs::create_directories(fs::path(destinazione) / "Full");
    std::ofstream(fs::path(destinazione) / "Full" / "old.mov") << "x";
    // Refused before anything is made, with the name left to be changed.
    EXPECT_EQ(chiedi(*s, "/rec", "armate=0"),
              "{\"errore\":\"the folder already contains MOV files: record to a new folder so they are not "
              "overwritten\"}");
    EXPECT_EQ(s->impostazioni.nome, "Full");
    EXPECT_EQ(valore_json(stato_registratore(*s), "fase"), "ferma");

    // A start the worker refuses is shown with its time, and names no folder.
    s->impostazioni.nome = "Blocked";
    // A plain file under the folder's name gets past the checks made by the route, because it
    // holds no MOV files, and makes the worker fail when it creates the folder. The route has then
    // already answered "ok".
    std::ofstream(fs::path(destinazione) / "Blocked") << "a file in the way";
    EXPECT_EQ(chiedi(*s, "/rec", "armate=0"),
              "{\"ok\":true,\"cartella\":" + stringa_json((fs::path(destinazione) / "Blocked").string()) + "}");
    // The condition cannot be met by the state before the start, since the phase changes before
    // "/rec" answers. The same document carries the error.
    const std::string d = attendi(*s, [](const std::string& x) { return valore_json(x, "fase") == "ferma"; });
    EXPECT_EQ(valore_json(d, "errore").rfind("cannot create the folder: ", 0), 0u) << d;
    EXPECT_NE(valore_json(d, "errore_tc"), "0") << d;
    EXPECT_EQ(d.find("\"cartella\":" + stringa_json((fs::path(destinazione) / "Blocked").string())),
              std::string::npos)
        << d;
    EXPECT_EQ(s->impostazioni.nome, "Blocked");  // given back by the status document
}

TEST_F(Registratore, SettingsReopenTheInputs) {
    auto s = host();
    EXPECT_EQ(s->ingressi.canali_aperti, 2);
    // The name is percent-encoded and "ritardo" goes with "fotogrammi": the first names the input,
    // the second gives its delay. Changing the number of channels makes the host open the inputs
    // again, and the new delay has to be on the second input afterwards.
    std::string corpo = chiedi(*s, "/impostazioni", "audio=8&ritardo=Simulated%20Input%20(2)&fotogrammi=3");
    EXPECT_EQ(valore_json(corpo, "errore"), "");
    EXPECT_EQ(s->ingressi.canali_aperti, 8);
    EXPECT_EQ(s->ingressi.ingressi[0]->canali(), 8);
    EXPECT_EQ(s->ingressi.ingressi[1]->ritardo(), 3);
    // Two bad values in one request: both complaints come back joined in one text, the name first.
    // The refused channel count leaves the inputs open with 8.
    corpo = chiedi(*s, "/impostazioni", "audio=4&nome=a/b");
    EXPECT_EQ(valore_json(corpo, "errore"),
              "the name cannot contain \\ / : * ? \" < > |. audio: 2, 8 or 16 channels, never less than 2. ");
    EXPECT_EQ(s->ingressi.canali_aperti, 8);
    // Settings survive in the file.
    EXPECT_NE(leggi_file(utente() / "impostazioni.json").find("\"audio\": 8,"), std::string::npos);
    // The names read belong to one switcher. Once the address changes they would label the inputs
    // with another switcher's sources, so the route has to drop both the document and its time.
    s->impostazioni.atem = "10.0.0.1";
    {
        std::lock_guard<std::mutex> l(s->blocco);
        s->nomi_atem = "{\"aux\":{}}";
        s->nomi_letti = "10:00:00";
    }
    chiedi(*s, "/impostazioni", "atem=10.0.0.2");
    // Held until the end of the test. It is declared after the host, so it is released before the
    // host is destroyed.
    std::lock_guard<std::mutex> l(s->blocco);
    EXPECT_EQ(s->nomi_atem, "");
    EXPECT_EQ(s->nomi_letti, "");
}

TEST_F(Registratore, OtherRoutes) {
    auto s = host();
    std::string corpo, tipo;
    ASSERT_TRUE(chiedi(*s, "/", "", corpo, &tipo));
    EXPECT_EQ(tipo, "text/html; charset=utf-8");
    const std::string registratore = corpo;
    ASSERT_TRUE(chiedi(*s, "/primo-avvio", "", corpo, &tipo));
    const std::string primo_avvio = corpo;
    // A due system check shows the first-launch page until the operator goes on.
    s->da_controllare = true;
    // Both conditions count: the check is due and the operator has not gone on. Setting
    // `accettato` below is enough to bring the recorder page back, with the check still marked as
    // due.
    s->accettato = false;
    ASSERT_TRUE(chiedi(*s, "/", "", corpo, &tipo));
    EXPECT_EQ(corpo, primo_avvio);
    s->accettato = true;
    ASSERT_TRUE(chiedi(*s, "/", "", corpo, &tipo));
    EXPECT_EQ(corpo, registratore);
    ASSERT_TRUE(chiedi(*s, "/registratore", "", corpo, &tipo));
    EXPECT_EQ(corpo, registratore);

    EXPECT_EQ(chiedi(*s, "/beta"), "{\"versione\":\"0.9 beta 4\",\"accettata\":false}");
    // Nothing but "1" counts as acceptance. The accepted version is written to a file in the user
    // folder, which is checked below.
    EXPECT_EQ(chiedi(*s, "/beta", "accetta=yes"), "{\"versione\":\"0.9 beta 4\",\"accettata\":false}");
    EXPECT_EQ(chiedi(*s, "/beta", "accetta=1"), "{\"versione\":\"0.9 beta 4\",\"accettata\":true}");
    EXPECT_EQ(leggi_file(utente() / "beta accepted.txt"), "0.9 beta 4\n");

    // Neither "a b" nor "c" exists yet, so one request has to create both levels. The listing that
    // follows names "a b" alone: it does not go down into subfolders.
    const std::string nuova = destinazione + "/a b/c";
    EXPECT_EQ(chiedi(*s, "/crea", "percorso=" + nuova), "{\"ok\":true}");
    EXPECT_TRUE(fs::is_directory(nuova));
    EXPECT_EQ(chiedi(*s, "/cartelle", "percorso=" + destinazione),
              "{\"percorso\":" + stringa_json(destinazione) + ",\"su\":" +
                  stringa_json(fs::path(destinazione).parent_path().string()) + ",\"cartelle\":[\"a b\"]}");
    // A NUL would have the system make a shorter path than the one asked for.
    EXPECT_EQ(chiedi(*s, "/crea", "percorso=" + destinazione + "/n%00ul"),
              "{\"errore\":\"cannot create the folder: the name contains a NUL byte\"}");
    EXPECT_FALSE(fs::exists(destinazione + "/n"));
    // A file where a folder is needed makes the system call fail. The reason is the system's own
    // text, so the start of the message is all that is compared.
    std::ofstream(destinazione + "/file") << "x";
    EXPECT_EQ(chiedi(*s, "/crea", "percorso=" + destinazione + "/file/sub")
                  .rfind("{\"errore\":\"cannot create the folder: ", 0),
              0u);

    EXPECT_EQ(chiedi(*s, "/livelli"),
              "{\"passo_s\":0.48,\"ingressi\":[{\"n\":0,\"db\":[]},{\"n\":1,\"db\":[]},{\"n\":2,\"db\":[]},"
              "{\"n\":3,\"db\":[]}]}");
    ASSERT_TRUE(chiedi(*s, "/misura", "n=0", corpo));
    // The simulated card has four inputs, 0 to 3. An index out of range or left out makes the
    // route report the request as not handled, with no error document.
    EXPECT_FALSE(chiedi(*s, "/misura", "n=4", corpo));
    EXPECT_FALSE(chiedi(*s, "/miniatura", "n=-1", corpo));
    EXPECT_FALSE(chiedi(*s, "/miniatura", "", corpo));
    // The build prints the manual beside the programs when it can; the route's
    // answers with and without it are tested on the real program, with a
    // stand-in for the desktop's opener, by the browser tests.
    if (!fs::exists(cartella_programma() / "Pelagora User Manual.pdf"))
        EXPECT_EQ(chiedi(*s, "/manuale"),
                  "{\"errore\":\"the manual is missing from the program folder: reinstall the recorder\"}");

    // Paths are matched whole: a known route followed by more text is not handled.
    for (const char* p : {"/stato/x", "/marker/x", "/progetto/x", "/rapporto"})
        EXPECT_FALSE(chiedi(*s, p, "", corpo)) << p;
}

TEST_F(Registratore, CloseGuard) {
    auto s = host();
    EXPECT_EQ(chiusura(*s), "");
    // The flags are set one at a time with no job running. The guard's sentence and the answers of
    // the routes are worded differently, so both are checked.
    s->ritardi_in_corso = true;
    EXPECT_EQ(chiusura(*s), "Delay measurement in progress: wait until it restores the ATEM.");
    EXPECT_EQ(chiedi(*s, "/esci"), "{\"errore\":\"wait until the ATEM is restored\"}");
    EXPECT_EQ(chiedi(*s, "/rec"),
              "{\"errore\":\"delay measurement in progress: the ATEM program is changing\"}");
    s->ritardi_in_corso = false;
    s->mappa_in_corso = true;
    EXPECT_EQ(chiusura(*s), "Input map in progress: wait until it restores the ATEM aux outputs.");
    EXPECT_EQ(chiedi(*s, "/rec"),
              "{\"errore\":\"the input map is being made: the ATEM aux outputs are changing\"}");
    s->mappa_in_corso = false;
}

TEST_F(Registratore, DeferredResultsOfTheSwitcherJobs) {
    auto s = host();
    {
        std::lock_guard<std::mutex> l(s->blocco);
        // Results are put in place as a finished job leaves them: the data first, under the mutex,
        // and then the flag that says they are ready. Building the status document is what takes
        // them up.
        s->trovati_atem = {"127.0.0.5", "127.0.0.6"};
        s->trovati_hyperdeck = {"127.0.0.9"};
        s->ritardi_misurati = {{"Simulated Input (3)", 2}};
    }
    s->impostazioni.hyperdeck = "127.0.0.1";
    s->cerca_pronta = true;
    s->fase = fase_registra;  // settings never change under a recording: the search result is dropped
    s->ritardi_pronti = true;
    // Called for its effect; the text is not needed. The search flag comes down although nothing
    // was applied, so this result is lost for good, whereas the measured delays keep their flag
    // and wait.
    stato_registratore(*s);
    EXPECT_EQ(s->impostazioni.atem, "");
    EXPECT_FALSE(s->cerca_pronta.load());
    // Measured delays wait for the end of the recording, whatever its phase:
    // a delay changed mid-take would shift its timecodes.
    for (int fase : {fase_partenza, fase_registra, fase_fine}) {
        s->fase = fase;
        stato_registratore(*s);
        EXPECT_EQ(s->ingressi.ingressi[2]->ritardo(), 0) << nome_fase(fase);
        EXPECT_EQ(ritardo_di(s->impostazioni, "Simulated Input (3)"), 0) << nome_fase(fase);
        EXPECT_TRUE(s->ritardi_pronti.load()) << nome_fase(fase);
    }
    s->fase = fase_ferma;
    stato_registratore(*s);
    EXPECT_EQ(s->impostazioni.atem, "") << "a dropped result is not applied later";
    EXPECT_EQ(s->ingressi.ingressi[2]->ritardo(), 2) << "applied once stopped";
    EXPECT_FALSE(s->ritardi_pronti.load());
    EXPECT_NE(leggi_file(utente() / "impostazioni.json").find("\"ritardi\": \"Simulated Input (3)=2\""),
              std::string::npos);

    // Found while stopped: only the empty address is filled, and the names
    // of the switcher just found are read at once.
    s->cerca_pronta = true;
    // The first of the two switchers found is taken. The recorder address was already set and
    // stays, although the search found a different one.
    stato_registratore(*s);
    EXPECT_EQ(s->impostazioni.atem, "127.0.0.5");
    EXPECT_EQ(s->impostazioni.hyperdeck, "127.0.0.1");
    EXPECT_FALSE(s->cerca_pronta.load());
    EXPECT_NE(leggi_file(utente() / "impostazioni.json").find("\"atem\": \"127.0.0.5\""), std::string::npos);
    // The reading started by the call above has to end before its outcome is looked at. Whether it
    // succeeds depends on what answers, so either a time or an error is accepted as proof that it
    // ran.
    s->thread_nomi.attendi();
    std::lock_guard<std::mutex> l(s->blocco);
    EXPECT_FALSE(s->nomi_letti.empty() && s->nomi_errore.empty()) << "the names reading ran";
}

// A start from the page stops a drive measurement first (and says so in
// "/stato"); closing stops one too. A stopped measurement stores nothing and
// leaves no test folder.
TEST_F(Registratore, RecAndCloseStopTheDriveMeasurement) {
    auto s = host();
    ferma_lavori_concorrenti(*s);
    EXPECT_EQ(valore_json(stato_registratore(*s), "lavori_fermati"), "") << "nothing ran, nothing said";

    // Both rounds use the same host: the first stops the measurement as a start does, the second
    // by destroying the host. The destruction has to come last.
    for (bool chiudendo : {false, true}) {
        const std::string avvio = chiedi(*s, "/misura-disco", "cartella=" + destinazione);
        EXPECT_NE(avvio.find("\"in_corso\":true"), std::string::npos) << avvio;
        // Capture begins after the measurement has started and before it is stopped, because the
        // cancellation is announced on the console during the stop.
        testing::internal::CaptureStdout();
        if (chiudendo)
            s.reset();
        else
            ferma_lavori_concorrenti(*s);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find("drive measurement cancelled: " + destinazione + "\n"), std::string::npos)
            << console;
        EXPECT_FALSE(fs::exists(utente() / "dischi.json")) << "a cut-short figure is not stored";
        EXPECT_TRUE(fs::is_empty(destinazione)) << "the test folder is gone";
        // The host is gone in this round and the pointer is empty, so the checks below, which use
        // it, must not be reached.
        if (chiudendo) break;
        EXPECT_NE(console.find("REC stopped the drive measurement: run it again after the recording\n"),
                  std::string::npos)
            << console;
        // The flag is already down when the call returns, so stopping also waits for the
        // measurement to end. That is why the test folder could be checked above without polling.
        EXPECT_FALSE(s->misura_in_corso.load());
        const std::string d = stato_registratore(*s);
        EXPECT_EQ(valore_json(d, "lavori_fermati"),
                  "REC stopped the drive measurement: run it again after the recording");
        EXPECT_NE(d.find("\"misura\":{\"in_corso\":false,\"mb_s\":-1,"), std::string::npos) << d;
    }
}

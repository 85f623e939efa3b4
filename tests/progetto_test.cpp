// The work after a recording, in-process on the simulated card: the project
// build followed through the status document (with stand-in builders that
// report success, report failure, end without a result, or run until told to
// stop), the HyperDeck clip routes with clips made by ffmpeg and the real
// "clip_hyperdeck.py", and the test report with the real "rapporto_prova.py",
// the desktop's opener replaced by a stand-in that only notes what it got.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "capture/scheda_simulata.h"
#include "common/json.h"
#include "support/json_valido.h"
#include "support/processo.h"
#include "web/host.h"
#include "web/rotte.h"
#include "web/stato_registratore.h"

namespace fs = std::filesystem;

namespace {

// The Python interpreter itself (not a launcher that needs PATH to work).
std::string interprete_python() {
    static const std::string percorso = [] {
        RisultatoProcesso r =
            esegui_processo("/usr/bin/env", {"python3", "-c", "import sys; print(sys.executable)"});
        while (!r.uscita.empty() && (r.uscita.back() == '\n' || r.uscita.back() == '\r')) r.uscita.pop_back();
        return r.uscita;
    }();
    return percorso;
}

void eseguibile(const fs::path& p, const std::string& testo) {
    std::ofstream(p) << testo;
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A private user folder, a program folder whose "script" holds the real
// clip and report scripts beside a stand-in project builder, ffprobe beside
// the program, and a PATH that holds only python3 and a stand-in xdg-open.
class Progetto : public ::testing::Test {
  protected:
    CartellaTemporanea casa, programma, attrezzi;
    std::string destinazione;
    std::string path_originale;

    void SetUp() override {
        path_originale = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("HOME", casa.percorso.c_str(), 1);
        unsetenv("USERPROFILE");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        destinazione = (fs::path(casa.percorso) / "dest").string();
        fs::create_directories(destinazione);
        fs::create_directories(script_dir());
        for (const char* s : {"clip_hyperdeck.py", "rapporto_prova.py"})
            fs::copy_file(fs::path(SOURCE_DIR) / "script" / s, script_dir() / s);
        fs::create_symlink(FFPROBE_EXE, fs::path(programma.percorso) / "ffprobe");
        fs::create_symlink(interprete_python(), fs::path(attrezzi.percorso) / "python3");
        eseguibile(fs::path(attrezzi.percorso) / "xdg-open",
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + aperti().string() + "'\n");
        setenv("PATH", attrezzi.percorso.c_str(), 1);
    }
    void TearDown() override { setenv("PATH", path_originale.c_str(), 1); }

    fs::path script_dir() const { return fs::path(programma.percorso) / "script"; }
    fs::path utente() const { return fs::path(casa.percorso) / "Pelagora"; }
    fs::path aperti() const { return fs::path(attrezzi.percorso) / "aperti.txt"; }

    // The stand-in builder: checks its arguments, then runs `corpo` with the
    // recording folder in `cartella`.
    void costruttore(const std::string& corpo) {
        std::ofstream(script_dir() / "progetto_da_registratore.py")
            << "import os, sys, time\n"
               "cartella = sys.argv[1]\n"
               "if sys.argv[2:] != ['--atem', '--dal-registratore']: sys.exit(9)\n"
               "def risultato(testo):\n"
               "    open(os.path.join(cartella, 'progetto.json'), 'w').write(testo)\n"
            << corpo;
    }

    std::unique_ptr<StatoInterfaccia> host() {
        Carico::Sorgenti sorgenti;
        sorgenti.tempi_cpu = [](piattaforma::TempiCpu& t) { return t = {}, true; };
        sorgenti.memoria = [](piattaforma::StatoMemoria& m) {
            m = {50.0, 8ull << 30, 4ull << 30};
            return true;
        };
        sorgenti.gpu = [] { return std::optional<double>(); };
        auto s = prepara_host(std::make_unique<SchedaSimulata>(scenario_predefinito()), false, sorgenti);
        s->accettato = true;
        s->programma = programma.percorso;
        apri_anteprima(*s);
        return s;
    }

    static std::string chiedi(StatoInterfaccia& s, const std::string& percorso,
                              const std::string& query = {}) {
        std::string corpo, tipo = "application/json; charset=utf-8";
        EXPECT_TRUE(gestore_interfaccia(s, percorso, query, corpo, tipo)) << percorso;
        // A route whose script takes long leaves its work to be run apart.
        if (Marcatore::Differita lavoro = s.marcatore->prendi_differita()) corpo = lavoro();
        return corpo;
    }

    template <typename F>
    static std::string attendi(StatoInterfaccia& s, F condizione) {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::string d;
        while (std::chrono::steady_clock::now() < limite) {
            d = stato_registratore(s);
            if (condizione(d)) return d;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "condition never met: " << d;
        return d;
    }

    // "progetto" and "progetto_stato" of the status document once the state
    // is no longer `finche`.
    static std::pair<std::string, int> stato_dopo(StatoInterfaccia& s, int finche) {
        const std::string d = attendi(s, [finche](const std::string& x) {
            return valore_json(x, "progetto_stato") != std::to_string(finche);
        });
        EXPECT_EQ(errore_json(d), "") << d;
        return {valore_json(d, "progetto"), std::atoi(valore_json(d, "progetto_stato").c_str())};
    }

    // One short recording of input 0 from the page; `durante` runs while it
    // records. The folder of the recording.
    template <typename F>
    std::string registra(StatoInterfaccia& s, const std::string& nome, bool resolve, F durante) {
        EXPECT_EQ(valore_json(chiedi(s, "/impostazioni",
                                     "cartella=" + destinazione + "&mbit=36&resolve=" +
                                         (resolve ? "true" : "false") + "&nome=" + nome),
                              "errore"),
                  "");
        const std::string avvio = chiedi(s, "/rec", "armate=0&forza=1");
        const std::string cartella = valore_json(avvio, "cartella");
        EXPECT_FALSE(cartella.empty()) << avvio;
        const std::string d =
            attendi(s, [](const std::string& x) { return valore_json(x, "fase") != "partenza"; });
        EXPECT_EQ(valore_json(d, "fase"), "registra") << d;
        durante(fs::path(cartella));
        EXPECT_EQ(chiedi(s, "/stop"), "{\"ok\":true}");
        attendi(s, [](const std::string& x) { return valore_json(x, "fase") == "ferma"; });
        return cartella;
    }
};

// No display here: the builder runs in the background, and the texts say
// where its output is rather than speak of a window.
const char* const in_costruzione =
    "Resolve project being built in the background, its progress in progetto_da_registratore.log in the "
    "recording folder; Resolve is launched if it is closed";
const char* const chiusa_senza_esito =
    "Resolve project not built: the builder ended without reporting the result (see "
    "progetto_da_registratore.log in the recording folder)";

}  // namespace

// The four states of a build, each reached through the status document, and
// the refusals of "/progetto" on the way.
TEST_F(Progetto, BuildStatesFollowTheBuilder) {
    auto s = host();
    EXPECT_EQ(chiedi(*s, "/progetto"), "{\"errore\":\"no recording to build it from\"}");
    costruttore(
        "print('building in', cartella, flush=True)\n"
        "risultato('{\"ok\": true, \"testo\": \"FCPXML, Premiere XML and EDL written\"}')\n");

    // Started by the end of a recording that has a cut log.
    const fs::path cartella = registra(*s, "Show", true, [&](const fs::path& c) {
        EXPECT_EQ(chiedi(*s, "/progetto"),
                  "{\"errore\":\"the project can be built only when recording is stopped\"}");
        std::ofstream(c / "atem.jsonl") << "{}\n";
    });
    auto [testo, stato] = stato_dopo(*s, 1);
    EXPECT_EQ(stato, 2);
    EXPECT_EQ(testo, "FCPXML, Premiere XML and EDL written");
    // No display: the builder ran in the background, its output kept beside the recording.
    EXPECT_EQ(leggi_file(cartella / "progetto_da_registratore.log"),
              "building in " + cartella.string() + "\n");

    struct Caso {
        const char* nome;
        std::string corpo;
        int stato;
        std::string testo;
    } casi[] = {
        {"reports a failure",
         "risultato('{\"ok\": false, \"testo\": \"Resolve is not installed: FCPXML written\"}')\n", 3,
         "Resolve is not installed: FCPXML written"},
        // The old "progetto.json" of the previous build must not be taken for this one.
        {"ends without a result", "sys.exit(0)\n", 3, chiusa_senza_esito},
        {"ok without a text", "risultato('{\"ok\":true}')\n", 2, ""},
        {"a result written after a while",
         "time.sleep(0.5)\nrisultato('{\"ok\": true, \"testo\": \"late\"}')\n", 2, "late"},
    };
    std::ofstream(cartella / "progetto.json") << "{\"ok\": true, \"testo\": \"stale\"}";
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.nome);
        costruttore(c.corpo);
        EXPECT_EQ(chiedi(*s, "/progetto"), "{\"ok\":true}");
        const auto [t, st] = stato_dopo(*s, 1);
        EXPECT_EQ(st, c.stato);
        EXPECT_EQ(t, c.testo);
    }

    // A builder that runs until released: building, and a second build refused.
    const fs::path via = fs::path(casa.percorso) / "via";
    costruttore("while not os.path.exists(" + stringa_json(via.string()) + "): time.sleep(0.05)\n");
    EXPECT_EQ(chiedi(*s, "/progetto"), "{\"ok\":true}");
    std::string d = stato_registratore(*s);
    EXPECT_EQ(valore_json(d, "progetto"), in_costruzione);
    EXPECT_EQ(valore_json(d, "progetto_stato"), "1");
    EXPECT_EQ(chiedi(*s, "/progetto"), "{\"errore\":\"the project is already being built\"}");
    std::ofstream(via) << "";
    const auto [t, st] = stato_dopo(*s, 1);
    EXPECT_EQ(st, 3);
    EXPECT_EQ(t, chiusa_senza_esito);

    // A builder that cannot start.
    fs::create_directories(fs::path(programma.percorso) / "python" / "bin");
    std::ofstream(fs::path(programma.percorso) / "python" / "bin" / "python3") << "not a program";
    EXPECT_EQ(chiedi(*s, "/progetto"), "{\"ok\":true}");
    d = stato_registratore(*s);
    EXPECT_EQ(valore_json(d, "progetto_stato"), "3");
    EXPECT_EQ(valore_json(d, "progetto"),
              "Resolve project not built: progetto_da_registratore.py: Python failed to start, error 13");
    fs::remove_all(fs::path(programma.percorso) / "python");

    // Without a cut log the project is built all the same.
    fs::remove(cartella / "atem.jsonl");
    costruttore("risultato('{\"ok\": true, \"testo\": \"no live cut\"}')\n");
    EXPECT_EQ(chiedi(*s, "/progetto"), "{\"ok\":true}");
    const auto [t2, st2] = stato_dopo(*s, 1);
    EXPECT_EQ(st2, 2);
    EXPECT_EQ(t2, "no live cut");
}

// At the end of a recording: built without a cut log (a show without a
// switcher), not built when no project was asked for.
TEST_F(Progetto, EndOfRecordingWithoutACutLogOrWithoutAsking) {
    auto s = host();
    costruttore("risultato('{\"ok\": true, \"testo\": \"built\"}')\n");
    const fs::path senza = registra(*s, "NoLog", true, [](const fs::path&) {});
    auto [t0, st0] = stato_dopo(*s, 1);
    EXPECT_EQ(st0, 2);
    EXPECT_EQ(t0, "built");
    EXPECT_TRUE(fs::exists(senza / "progetto.json"));
    EXPECT_FALSE(fs::exists(senza / "atem.jsonl"));
    std::string d;

    const fs::path non_chiesto =
        registra(*s, "NotAsked", false, [](const fs::path& c) { std::ofstream(c / "atem.jsonl") << "{}\n"; });
    d = stato_registratore(*s);
    EXPECT_EQ(valore_json(d, "progetto"), "Resolve project not requested: use the PROJECT button");
    EXPECT_EQ(valore_json(d, "progetto_stato"), "0");
    EXPECT_FALSE(fs::exists(non_chiesto / "progetto.json"));
    // PROJECT builds it afterwards.
    EXPECT_EQ(chiedi(*s, "/progetto"), "{\"ok\":true}");
    const auto [t, st] = stato_dopo(*s, 1);
    EXPECT_EQ(st, 2);
    EXPECT_EQ(t, "built");
    EXPECT_TRUE(fs::exists(non_chiesto / "progetto.json"));
}

namespace {

// A recording folder as the recorder leaves it, for the clip routes.
void finta_registrazione(const fs::path& cartella, const std::string& inizio, const std::string& fine) {
    fs::create_directories(cartella);
    std::ofstream(cartella / "registrazione.json")
        << "{\n  \"programma\": \"Pelagora\",\n  \"fps\": 25,\n  \"modo\": \"1080p25\",\n  \"canali_audio\": "
           "2,\n"
           "  \"wav\": true,\n  \"mbit\": 36,\n  \"inizio\": \""
        << inizio << "\",\n  \"fine\": \"" << fine
        << "\",\n  \"atem\": \"10.0.0.9\",\n  \"hyperdeck\": \"\",\n  \"hyperdeck_record\": \"\",\n  "
           "\"tracce\": [\n"
           "    {\"file\": \"Cam 1\", \"porta\": \"Simulated Input (1)\", \"ritardo\": 0}\n  ]\n}\n";
    std::ofstream(cartella / "atem.jsonl") << "{}\n";
}

void clip(const fs::path& file, const std::string& timecode, int secondi) {
    const RisultatoProcesso r = esegui_processo(FFMPEG_EXE, {"-v",        "error",
                                                             "-f",        "rawvideo",
                                                             "-pix_fmt",  "uyvy422",
                                                             "-s",        "64x36",
                                                             "-r",        "25",
                                                             "-i",        "/dev/zero",
                                                             "-frames:v", std::to_string(secondi * 25),
                                                             "-c:v",      "rawvideo",
                                                             "-timecode", timecode,
                                                             "-y",        file.string()});
    ASSERT_EQ(r.codice, 0) << r.uscita;
}

// The value of `chiave` in the object of the list that mentions `nome`.
std::string voce_di(const std::string& doc, const std::string& nome, const std::string& chiave) {
    const size_t i = doc.find("\"nome\": " + stringa_json(nome));
    if (i == std::string::npos) return "(missing)";
    const size_t fine = doc.find('}', i);
    return valore_json(doc.substr(i, fine - i), chiave);
}

}  // namespace

TEST_F(Progetto, HyperDeckClipsListedAndAssigned) {
    auto s = host();
    const fs::path giorno = fs::path(destinazione) / "day";
    const fs::path mattina = giorno / "Morning", sera = giorno / "Evening \\ late";
    finta_registrazione(mattina, "10:00:00:00", "10:01:00:00");
    finta_registrazione(sera, "23:59:50:00", "00:00:30:00");  // across midnight
    fs::remove(sera / "atem.jsonl");  // a show without a switcher
    const fs::path deck = fs::path(casa.percorso) / "deck";
    fs::create_directories(deck);
    clip(deck / "Clip 0001.mov", "10:00:05:00", 2);
    clip(deck / "Clip 0002.mov", "00:00:10:00", 2);
    clip(deck / "Clip 0003.mov", "12:00:00:00", 1);
    std::ofstream(deck / "Clip 0004.mov") << "not a movie";
    std::ofstream(deck / "notes.txt") << "x";

    const std::string m = mattina.string(), k = deck.string();
    const struct {
        std::string percorso, query, risposta;
    } rifiuti[] = {
        {"/hyperdeck/elenco", "cartella=" + k, "{\"errore\":\"not a recording folder made by this recorder\"}"},
        {"/hyperdeck/elenco", "registrazione=" + giorno.string() + "&cartella=" + k,
         "{\"errore\":\"not a recording folder made by this recorder\"}"},
        {"/hyperdeck/elenco", "registrazione=" + m, "{\"errore\":\"HyperDeck clip folder not found\"}"},
        {"/hyperdeck/usa", "registrazione=" + m + "&cartella=" + k + "/nowhere",
         "{\"errore\":\"HyperDeck clip folder not found\"}"},
        {"/hyperdeck/usa", "registrazione=" + m + "&cartella=" + k + "&abbinamenti=a%22b",
         "{\"errore\":\"invalid assignments\"}"},
        {"/hyperdeck/usa", "registrazione=" + m + "&cartella=" + k + "&abbinamenti=a%09b",
         "{\"errore\":\"invalid assignments\"}"},
    };
    for (const auto& r : rifiuti) EXPECT_EQ(chiedi(*s, r.percorso, r.query), r.risposta) << r.query;
    // Only a folder the recorder recorded into takes "hyperdeck.json" and the
    // builder's files: not one where "atem.jsonl" is a folder that "/crea"
    // made, nor one with a cut log but no record of ours.
    const fs::path finta = fs::path(casa.percorso) / "etc";
    EXPECT_EQ(chiedi(*s, "/crea", "percorso=" + (finta / "atem.jsonl").string()), "{\"ok\":true}");
    const fs::path senza_record = fs::path(casa.percorso) / "copied";
    fs::create_directories(senza_record);
    std::ofstream(senza_record / "atem.jsonl") << "{}\n";
    const fs::path altrui = fs::path(casa.percorso) / "other";
    fs::create_directories(altrui);
    std::ofstream(altrui / "atem.jsonl") << "{}\n";
    std::ofstream(altrui / "registrazione.json") << "{\"programma\": \"Else\"}\n";
    for (const fs::path& f : {finta, senza_record, altrui}) {
        for (const char* route : {"/hyperdeck/usa", "/hyperdeck/elenco"})
            EXPECT_EQ(chiedi(*s, route, "registrazione=" + f.string() + "&cartella=" + k + "&abbinamenti=x"),
                      "{\"errore\":\"not a recording folder made by this recorder\"}")
                << route << " " << f;
        EXPECT_FALSE(fs::exists(f / "hyperdeck.json")) << f;
        EXPECT_FALSE(fs::exists(f / "progetto.json")) << f;
    }
    EXPECT_EQ(chiedi(*s, "/hyperdeck/usa", "registrazione=" + m + "%00x&cartella=" + k),
              "{\"errore\":\"not a recording folder made by this recorder\"}");
    // A folder name with a double quote.
    const fs::path virgolette = fs::path(casa.percorso) / "deck \"2\"";
    fs::create_directories(virgolette);
    EXPECT_EQ(chiedi(*s, "/hyperdeck/elenco", "registrazione=" + m + "&cartella=" + virgolette.string()),
              "{\"errore\":\"invalid folder name\"}");

    const std::string elenco = chiedi(*s, "/hyperdeck/elenco", "registrazione=" + m + "&cartella=" + k);
    ASSERT_EQ(errore_json(elenco), "") << elenco;
    EXPECT_EQ(valore_json(elenco, "ok"), "true") << elenco;
    EXPECT_EQ(voce_di(elenco, "Clip 0001.mov", "timecode"), "10:00:05:00") << elenco;
    EXPECT_EQ(voce_di(elenco, "Clip 0001.mov", "fine"), "10:00:07:00");
    EXPECT_EQ(voce_di(elenco, "Clip 0001.mov", "proposta"), m);
    EXPECT_EQ(voce_di(elenco, "Clip 0001.mov", "di_questa"), "true");
    EXPECT_EQ(voce_di(elenco, "Clip 0002.mov", "proposta"), sera.string());
    EXPECT_EQ(voce_di(elenco, "Clip 0002.mov", "di_questa"), "false");
    EXPECT_EQ(voce_di(elenco, "Clip 0003.mov", "proposta"), "");
    EXPECT_NE(voce_di(elenco, "Clip 0004.mov", "errore"), "");
    EXPECT_EQ(voce_di(elenco, "notes.txt", "nome"), "(missing)");
    EXPECT_EQ(valore_json(elenco, "abbinamenti"), "Clip 0001.mov");
    // The recording without a cut log gets its clip proposed as well.
    const std::string senza_atem = chiedi(*s, "/hyperdeck/elenco", "registrazione=" + sera.string() + "&cartella=" + k);
    EXPECT_EQ(valore_json(senza_atem, "abbinamenti"), "Clip 0002.mov") << senza_atem;

    // The assignment is kept and the project built with it.
    costruttore(
        "h = open(os.path.join(cartella, 'hyperdeck.json')).read() if os.path.exists("
        "os.path.join(cartella, 'hyperdeck.json')) else 'none'\n"
        "import json\nrisultato(json.dumps({'ok': True, 'testo': h}))\n");
    EXPECT_EQ(chiedi(*s, "/hyperdeck/usa",
                     "registrazione=" + m + "&cartella=" + k + "&abbinamenti=Clip+0001.mov%7CClip+0003.mov"),
              "{\"ok\":true}");
    const std::string atteso =
        "{\"cartella\": " + stringa_json(k) + ", \"abbinamenti\": \"Clip 0001.mov|Clip 0003.mov\"}\n";
    EXPECT_EQ(leggi_file(mattina / "hyperdeck.json"), atteso);
    auto [testo, stato] = stato_dopo(*s, 1);
    EXPECT_EQ(stato, 2);
    EXPECT_EQ(testo, atteso);

    // No assignments: the file goes, the project is built all the same.
    EXPECT_EQ(chiedi(*s, "/hyperdeck/usa", "registrazione=" + m + "&cartella=" + k + "&abbinamenti="),
              "{\"ok\":true}");
    EXPECT_FALSE(fs::exists(mattina / "hyperdeck.json"));
    std::tie(testo, stato) = stato_dopo(*s, 1);
    EXPECT_EQ(testo, "none");

    // Refused while a build runs, and while recording.
    const fs::path via = fs::path(casa.percorso) / "via";
    costruttore("while not os.path.exists(" + stringa_json(via.string()) + "): time.sleep(0.05)\n");
    EXPECT_EQ(chiedi(*s, "/hyperdeck/usa", "registrazione=" + m + "&cartella=" + k), "{\"ok\":true}");
    EXPECT_EQ(chiedi(*s, "/hyperdeck/usa", "registrazione=" + m + "&cartella=" + k),
              "{\"errore\":\"the project is already being built\"}");
    std::ofstream(via) << "";
    stato_dopo(*s, 1);
    s->fase = fase_fine;
    EXPECT_EQ(chiedi(*s, "/hyperdeck/usa", "registrazione=" + m + "&cartella=" + k),
              "{\"errore\":\"the project can be built only when recording is stopped\"}");
    s->fase = fase_ferma;

    // A "hyperdeck.json" that cannot be written.
    fs::create_directories(mattina / "hyperdeck.json");
    EXPECT_EQ(chiedi(*s, "/hyperdeck/usa", "registrazione=" + m + "&cartella=" + k + "&abbinamenti=x"),
              "{\"errore\":\"could not write hyperdeck.json in the recording folder\"}");

    // A script that gives no answer.
    std::ofstream(script_dir() / "clip_hyperdeck.py") << "print('nothing')\n";
    EXPECT_EQ(chiedi(*s, "/hyperdeck/elenco", "registrazione=" + m + "&cartella=" + k),
              "{\"errore\":\"no answer from clip_hyperdeck.py\"}");
}

TEST(PostaRapporto, LinkEncoding) {
    EXPECT_EQ(codifica_posta("Az09-._~ /\n\"é"), "Az09-._~%20%2F%0D%0A%22%C3%A9");
    EXPECT_EQ(collegamento_posta("a@b.c", "S 1", "x\ny"), "mailto:a@b.c?subject=S%201&body=x%0D%0Ay");
}

namespace {

// The names of the entries of a ZIP archive, one per line, read by Python's
// own zipfile module.
std::string voci_archivio(const std::string& archivio) {
    const RisultatoProcesso r = esegui_processo(
        interprete_python(),
        {"-c", "import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)", archivio});
    EXPECT_EQ(r.codice, 0) << r.uscita;
    return r.uscita;
}

std::vector<std::string> voci_anteprima(const std::string& doc) {
    std::vector<std::string> voci;
    size_t i = 0;
    while ((i = doc.find("{\"voce\": ", i)) != std::string::npos) {
        voci.push_back(valore_json(doc.substr(i), "voce"));
        ++i;
    }
    return voci;
}

}  // namespace

TEST_F(Progetto, TestReportPreviewAndArchive) {
    fs::create_directories(utente() / "logs");
    std::ofstream(utente() / "logs" / "Pelagora 2026-01-01 10-00-00 1.log")
        << "10:00:00.000  Session log started\n";
    std::ofstream(utente() / "macchina.json") << "{\"verdetto\":\"verde\"}\n";
    auto s = host();

    // No recording yet: nothing of one is asked for.
    std::string anteprima = chiedi(*s, "/rapporto/anteprima", "nota=first+try");
    ASSERT_EQ(errore_json(anteprima), "") << anteprima;
    EXPECT_EQ(valore_json(anteprima, "registrazione"), "");
    EXPECT_EQ(valore_json(anteprima, "versione"), "0.9 beta 4");
    EXPECT_EQ(leggi_file(utente() / "nota rapporto.txt"), "first try");
    EXPECT_EQ(voci_anteprima(anteprima), (std::vector<std::string>{"logs/Pelagora 2026-01-01 10-00-00 1.log",
                                                                   "macchina.json", "nota.txt"}));

    const fs::path cartella = registra(*s, "Report", false, [](const fs::path&) {});
    // A long note is cut at 8000 bytes, never inside a character.
    std::string lunga(7999, 'a');
    lunga += "%C3%A9%C3%A9";
    anteprima = chiedi(*s, "/rapporto/anteprima", "nota=" + lunga);
    ASSERT_EQ(errore_json(anteprima), "") << anteprima;
    EXPECT_EQ(leggi_file(utente() / "nota rapporto.txt"), std::string(7999, 'a'));
    EXPECT_EQ(valore_json(anteprima, "registrazione"), cartella.string());
    const std::vector<std::string> voci = voci_anteprima(anteprima);
    for (const char* v : {"registrazione/registrazione.json", "registrazione/rapporto.txt",
                          "registrazione/carico.json", "registrazione/riepilogo.json"})
        EXPECT_NE(std::find(voci.begin(), voci.end(), v), voci.end()) << v << " in " << anteprima;
    EXPECT_NE(anteprima.find("{\"traccia\": \"Simulated Input (1)\", \"fotogrammi\": "), std::string::npos)
        << anteprima;
    EXPECT_EQ(valore_json(anteprima, "file"), "");  // a preview writes nothing

    // Created without a desktop: no folder, no mail opened.
    std::string creato = chiedi(*s, "/rapporto/crea", "nota=");
    ASSERT_EQ(errore_json(creato), "") << creato;
    EXPECT_FALSE(fs::exists(utente() / "nota rapporto.txt"));
    const std::string file = valore_json(creato, "file");
    EXPECT_EQ(fs::path(file).parent_path(), utente() / "test reports");
    EXPECT_EQ(fs::path(file).filename().string(), valore_json(creato, "nome"));
    EXPECT_NE(creato.find(",\"posta\":false,\"indirizzo\":" + stringa_json(indirizzo_rapporto) +
                          ",\"oggetto\":\"Pelagora test report 0.9 beta 4\"}"),
              std::string::npos);
    std::string nell_archivio = voci_archivio(file);
    for (const std::string& v : voci_anteprima(creato))
        EXPECT_NE(nell_archivio.find(v + "\n"), std::string::npos) << v << " not in " << nell_archivio;
    EXPECT_EQ(nell_archivio.find("nota.txt"), std::string::npos);
    EXPECT_FALSE(fs::exists(aperti()));

    // With a desktop: the folder, then the mail.
    setenv("DISPLAY", ":99", 1);
    creato = chiedi(*s, "/rapporto/crea", "nota=it+works");
    unsetenv("DISPLAY");
    ASSERT_EQ(errore_json(creato), "") << creato;
    EXPECT_NE(creato.find(",\"posta\":true,"), std::string::npos) << creato;
    const std::string nome = valore_json(creato, "nome");
    EXPECT_EQ(
        leggi_file(aperti()),
        (utente() / "test reports").string() + "\n" +
            collegamento_posta(indirizzo_rapporto, "Pelagora test report 0.9 beta 4",
                               "Hi Brenvolo,\n\nattached is my Pelagora test report: " + nome +
                                   "\n(it is in the folder that has just opened).\n\nSwitcher model:\n"
                                   "DeckLink cards:\nWhat I tested:\nWhat went wrong, if anything:\n\n") +
            "\n");
    nell_archivio = voci_archivio(valore_json(creato, "file"));
    EXPECT_NE(nell_archivio.find("nota.txt\n"), std::string::npos);

    // A script without an answer.
    std::ofstream(script_dir() / "rapporto_prova.py") << "print('working')\n";
    EXPECT_EQ(chiedi(*s, "/rapporto/anteprima"), "{\"errore\":\"no answer from rapporto_prova.py\"}");
}

#include "devices/script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/json.h"
#include "devices/registro_atem.h"
#include "platform/sistema.h"
#include "support/processo.h"

namespace fs = std::filesystem;

namespace {

// A program folder of its own, with scripts written by the test.
struct Programma {
    CartellaTemporanea t;
    fs::path base() const { return t.percorso; }
    void script(const std::string& nome, const std::string& testo) {
        fs::create_directories(base() / "script");
        std::ofstream(base() / "script" / nome) << testo;
    }
    // A bundled interpreter: a shell wrapper, so the test can tell it was used.
    void interprete(const std::string& testo, bool eseguibile = true) {
        fs::create_directories(base() / "python" / "bin");
        const fs::path p = base() / "python" / "bin" / "python3";
        std::ofstream(p) << testo;
        chmod(p.c_str(), eseguibile ? 0755 : 0644);
    }
};

TEST(Script, SplitsArgumentsByTheQuotingRules) {
    const std::pair<const char*, std::vector<std::string>> casi[] = {
        {"", {}},
        {"  --ip 10.0.0.5  ", {"--ip", "10.0.0.5"}},
        {"--uscita \"/rec/Show 1/atem.jsonl\"", {"--uscita", "/rec/Show 1/atem.jsonl"}},
        {"\"D:\\Rec\\Show 1\" --atem", {"D:\\Rec\\Show 1", "--atem"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\\"b", {"a\"b"}},
        {"\"\" x", {"", "x"}},
        {"--aux 1;2\t3", {"--aux", "1;2", "3"}},
        {"x;rm -rf / $(id)", {"x;rm", "-rf", "/", "$(id)"}},
    };
    for (const auto& [testo, atteso] : casi) EXPECT_EQ(dividi_argomenti(testo), atteso) << testo;
}

// PATH set for the rest of a test, put back at its end.
struct PathDiProva {
    std::string prima;
    explicit PathDiProva(const std::string& path) {
        const char* p = std::getenv("PATH");
        prima = p ? p : "";
        setenv("PATH", path.c_str(), 1);
    }
    ~PathDiProva() { setenv("PATH", prima.c_str(), 1); }
};

// Without a bundled interpreter the system's is the first python3 on PATH,
// named by its full path (what the system check reports), or the bare name
// when PATH has none.
TEST(Script, ChoosesTheBundledInterpreterOnlyWhenScriptAndInterpreterExist) {
    Programma p;
    CartellaTemporanea sistema;
    const fs::path vuota = fs::path(sistema.percorso) / "vuota";
    const fs::path bin = fs::path(sistema.percorso) / "bin";
    fs::create_directories(vuota);
    fs::create_directories(bin);
    std::ofstream(bin / "python3") << "#!/bin/sh\n";
    chmod((bin / "python3").c_str(), 0755);
    const PathDiProva path(vuota.string() + ":" + bin.string());
    const std::string python_sistema = (bin / "python3").string();

    const std::string script = (p.base() / "script" / "nomi_atem.py").string();
    EXPECT_EQ(comando_script("nomi_atem.py", "--atem 1.2.3.4", p.base()),
              (std::vector<std::string>{python_sistema, script, "--atem", "1.2.3.4"}));
    p.interprete("#!/bin/sh\n");
    EXPECT_EQ(comando_script("nomi_atem.py", "", p.base()), (std::vector<std::string>{python_sistema, script}));
    p.script("nomi_atem.py", "print(1)\n");
    EXPECT_EQ(comando_script("nomi_atem.py", "", p.base()),
              (std::vector<std::string>{(p.base() / "python" / "bin" / "python3").string(), script}));

    const PathDiProva senza(vuota.string());
    fs::remove_all(p.base() / "python");
    // No Python anywhere: no command, and the script's start says Python is missing.
    EXPECT_EQ(comando_script("nomi_atem.py", "", p.base()), std::vector<std::string>{});
}

TEST(Script, CapturesTheOutputAndTheAnswerFromTheFirstBrace) {
    Programma p;
    p.script("prova.py",
             "import sys\nprint('connecting...')\nprint('{\"ok\":true,\"argomenti\":%d,\"primo\":\"%s\"}' "
             "% (len(sys.argv)-1, sys.argv[1]))\n");
    std::string errore;
    const std::string uscita = esegui_script("prova.py", "\"a b\" c", 30000, errore, p.base());
    EXPECT_EQ(errore, "");
    const std::string risposta = uscita.substr(uscita.find('{'));
    EXPECT_EQ(valore_json(risposta, "ok"), "true");
    EXPECT_EQ(valore_json(risposta, "argomenti"), "2");
    EXPECT_EQ(valore_json(risposta, "primo"), "a b");
}

TEST(Script, UsesTheBundledInterpreter) {
    Programma p;
    p.interprete("#!/bin/sh\necho \"bundled $*\"\n");
    p.script("x.py", "");
    std::string errore;
    EXPECT_EQ(esegui_script("x.py", "--y", 30000, errore, p.base()),
              "bundled " + (p.base() / "script" / "x.py").string() + " --y\n");
    EXPECT_EQ(errore, "");
}

TEST(Script, ScriptPastItsLimitIsKilledAndItsPartialOutputKept) {
    Programma p;
    // A shell stands in for the interpreter: it starts at once even on a busy machine.
    p.interprete("#!/bin/sh\necho partial\nexec sleep 30\n");
    p.script("lento.py", "");
    std::string errore;
    const auto inizio = std::chrono::steady_clock::now();
    // The limit leaves the interpreter time to start even on a loaded machine.
    EXPECT_EQ(esegui_script("lento.py", "", 6000, errore, p.base()), "partial\n");
    EXPECT_EQ(errore, "lento.py: no response within 6 s");
    EXPECT_LT(std::chrono::steady_clock::now() - inizio, std::chrono::seconds(15));
}

TEST(Script, AScriptPastItsLimitIsAskedToEndBeforeItIsKilled) {
    Programma p;
    // The stand-in restores what it changed when asked to end, as the switcher
    // scripts do on SIGTERM.
    p.interprete("#!/bin/sh\ntrap 'echo rimesso; exit 0' TERM\necho partial\nsleep 60 & wait\n");
    p.script("appeso.py", "");
    std::string errore;
    EXPECT_EQ(esegui_script("appeso.py", "", 6000, errore, p.base()), "partial\nrimesso\n");
    EXPECT_EQ(errore, "appeso.py: no response within 6 s");
}

TEST(Script, StoppingAScriptAlsoStopsWhatItStarted) {
    Programma p;
    CartellaTemporanea t;
    const fs::path pid_file = fs::path(t.percorso) / "figlio.pid";
    // A shell stands in for the interpreter, as above: it starts at once
    // even on a busy machine, and its script starts a child of its own.
    p.interprete("#!/bin/sh\nexec /bin/sh \"$@\"\n");
    p.script("padre.py", "sleep 60 &\necho $! > \"$1\"\necho partial\nexec sleep 60\n");
    std::string errore;
    EXPECT_EQ(esegui_script("padre.py", "\"" + pid_file.string() + "\"", 6000, errore, p.base()), "partial\n");
    EXPECT_EQ(errore, "padre.py: no response within 6 s");
    const pid_t figlio = static_cast<pid_t>(std::atol(leggi_file(pid_file).c_str()));
    ASSERT_GT(figlio, 0);
    bool vivo = true;
    for (int i = 0; i < 100 && vivo; ++i) {
        vivo = kill(figlio, 0) == 0;
        if (vivo) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(vivo) << "the script's own child outlived the time-out";
}

TEST(Script, StartFailureCarriesTheSystemErrorNumber) {
    Programma p;
    p.interprete("#!/bin/sh\n", false);  // present but not executable
    p.script("x.py", "");
    p.script("registro_atem.py", "");
    std::string errore;
    EXPECT_EQ(esegui_script("x.py", "", 5000, errore, p.base()), "");
    EXPECT_EQ(errore, "x.py: Python failed to start, error 13");
    EXPECT_FALSE(avvia_script("x.py", "", errore, nullptr, p.base()));
    EXPECT_EQ(errore, "x.py: Python failed to start, error 13");
    ProcessoScript s;
    EXPECT_FALSE(avvia_registro_atem("10.0.0.9", p.base(), s, errore, p.base()));
    EXPECT_EQ(errore, "ATEM log: Python failed to start, error 13");
}

// No Python anywhere: every way of starting a script says so plainly.
TEST(Script, WithoutAnyPythonEveryStartSaysItIsMissing) {
    Programma p;
    p.script("x.py", "");
    p.script("registro_atem.py", "");
    const std::string path = piattaforma::variabile_ambiente("PATH");
    setenv("PATH", p.base().c_str(), 1);  // a folder with no python3 in it
    const std::string mancante = "Python is missing: install Python 3 from https://www.python.org/downloads/";
    EXPECT_EQ(comando_script("x.py", "", p.base()), std::vector<std::string>{});
    std::string errore;
    EXPECT_EQ(esegui_script("x.py", "", 5000, errore, p.base()), "");
    EXPECT_EQ(errore, "x.py: " + mancante);
    EXPECT_FALSE(avvia_script("x.py", "", errore, nullptr, p.base()));
    EXPECT_EQ(errore, "x.py: " + mancante);
    ProcessoScript s;
    EXPECT_FALSE(avvia_registro_atem("10.0.0.9", p.base(), s, errore, p.base()));
    EXPECT_EQ(errore, "ATEM log: " + mancante);
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(comando_script("x.py", "", p.base()).empty());
}

TEST(Script, SilentScriptThatEndsGivesEmptyOutputWithoutError) {
    Programma p;
    p.script("muto.py", "pass\n");
    std::string errore = "old";
    EXPECT_EQ(esegui_script("muto.py", "", 30000, errore, p.base()), "");
    EXPECT_EQ(errore, "");
}

// The environment of a detached start: no desktop unless a test sets one.
struct SenzaDesktop {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    SenzaDesktop() {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
    ~SenzaDesktop() {
        unsetenv("DISPLAY");
        setenv("PATH", path.c_str(), 1);
    }
};

std::string interprete_python() {
    RisultatoProcesso r = esegui_processo("/usr/bin/env", {"python3", "-c", "import sys; print(sys.executable)"});
    while (!r.uscita.empty() && r.uscita.back() == '\n') r.uscita.pop_back();
    return r.uscita;
}

TEST(Script, DetachedScriptRunsOnItsOwn) {
    SenzaDesktop ambiente;
    Programma p;
    CartellaTemporanea uscita;
    p.script("progetto.py", "import sys\nopen(sys.argv[1] + '/progetto.json', 'w').write('{\"ok\":true}')\n");
    piattaforma::Processo processo;
    std::string errore;
    ASSERT_TRUE(avvia_script("progetto.py", "\"" + uscita.percorso + "\"", errore, &processo, p.base()));
    EXPECT_TRUE(processo.attendi(10000));
    EXPECT_EQ(processo.codice_uscita(), 0);
    EXPECT_EQ(leggi_file(fs::path(uscita.percorso) / "progetto.json"), "{\"ok\":true}");
}

// Without a desktop the script runs in the background, its output and
// errors appended to the log file.
TEST(Script, DetachedScriptWithoutADesktopWritesItsLog) {
    SenzaDesktop ambiente;
    Programma p;
    CartellaTemporanea uscita;
    const fs::path registro = fs::path(uscita.percorso) / "lavoro.log";
    p.script("lavoro.py", "import sys\nprint('out', sys.argv[1:], flush=True)\nsys.stderr.write('err\\n')\n");
    std::string errore;
    for (int i = 0; i < 2; ++i) {
        piattaforma::Processo processo;
        ASSERT_TRUE(avvia_script("lavoro.py", std::vector<std::string>{"a \"b\\", "c"}, errore, &processo,
                                 p.base(), registro))
            << errore;
        EXPECT_TRUE(processo.attendi(30000));
    }
    EXPECT_EQ(leggi_file(registro), "out ['a \"b\\\\', 'c']\nerr\nout ['a \"b\\\\', 'c']\nerr\n");
    // A log that cannot be opened is a start failure, said as such.
    const fs::path senza_cartella = fs::path(uscita.percorso) / "no" / "x.log";
    EXPECT_FALSE(avvia_script("lavoro.py", "", errore, nullptr, p.base(), senza_cartella));
    EXPECT_EQ(errore, "lavoro.py: its log " + senza_cartella.string() + " cannot be opened: No such file or directory");
}

// With a desktop the script runs in a terminal window, and the process
// followed is the window's. Each emulator gets the options that keep it
// running until its window closes; stand-ins note them and run the command.
TEST(Script, DetachedScriptOpensATerminalWindowOnADesktop) {
    SenzaDesktop ambiente;
    Programma p;
    p.interprete("#!/bin/sh\nexec '" + interprete_python() + "' \"$@\"\n");
    CartellaTemporanea terminali, uscita;
    p.script("lavoro.py", "import sys\nopen(sys.argv[1], 'w').write('ran')\n");
    const std::pair<std::vector<std::string>, std::string> casi[] = {
        {{"xterm"}, "-e"},
        {{"xfce4-terminal", "xterm"}, "--disable-server -x"},
        {{"konsole", "xterm"}, "--nofork -e"},
        {{"gnome-terminal", "konsole", "xterm"}, "--wait --"},
    };
    setenv("DISPLAY", ":99", 1);
    setenv("PATH", terminali.percorso.c_str(), 1);
    for (const auto& [presenti, opzioni] : casi) {
        SCOPED_TRACE(opzioni);
        for (const auto& voce : fs::directory_iterator(terminali.percorso)) fs::remove(voce.path());
        const fs::path nota = fs::path(uscita.percorso) / "terminale.txt";
        const fs::path fatto = fs::path(uscita.percorso) / "fatto.txt";
        fs::remove(nota);
        fs::remove(fatto);
        const int n_opzioni = static_cast<int>(dividi_argomenti(opzioni).size());
        for (const std::string& t : presenti) {
            const fs::path f = fs::path(terminali.percorso) / t;
            std::ofstream(f) << "#!/bin/sh\nprintf '%s' \"${0##*/}\" > '" << nota.string()
                             << "'\ni=0; while [ $i -lt " << n_opzioni << " ]; do printf ' %s' \"$1\" >> '"
                             << nota.string() << "'; shift; i=$((i+1)); done\nexec \"$@\"\n";
            chmod(f.c_str(), 0755);
        }
        piattaforma::Processo processo;
        std::string errore;
        ASSERT_TRUE(avvia_script("lavoro.py", std::vector<std::string>{fatto.string()}, errore, &processo, p.base(),
                                 fs::path(uscita.percorso) / "lavoro.log"))
            << errore;
        EXPECT_TRUE(processo.attendi(30000));
        EXPECT_EQ(leggi_file(nota), presenti[0] + " " + opzioni);
        EXPECT_EQ(leggi_file(fatto), "ran");
        EXPECT_FALSE(fs::exists(fs::path(uscita.percorso) / "lavoro.log"));
    }
}

// The cut log's stand-in: writes "atem.jsonl" and ends when its input closes.
const char* registro_finto =
    "import sys\n"
    "a = sys.argv\n"
    "f = open(a[a.index('--uscita') + 1], 'w')\n"
    "f.write('{\"ip\":\"%s\"}\\n' % a[a.index('--ip') + 1]); f.flush()\n"
    "sys.stdin.read()\n"
    "f.write('{\"fine\":true}\\n')\n";

TEST(Script, CutLogEndsWhenItsInputCloses) {
    Programma p;
    p.script("registro_atem.py", registro_finto);
    CartellaTemporanea cartella;
    const fs::path dir = fs::path(cartella.percorso) / "Show \"1\"";
    fs::create_directories(dir);
    ProcessoScript s;
    std::string errore;
    ASSERT_TRUE(avvia_registro_atem("10.0.0.9", dir, s, errore, p.base())) << errore;
    EXPECT_TRUE(s.attivo());
    // Stop only once the script runs: its start is not what this test measures.
    for (int i = 0; i < 300 && leggi_file(dir / "atem.jsonl").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ferma_registro_atem(s);
    EXPECT_FALSE(s.attivo());
    // Its last line proves it ended on its own when its input closed: a
    // script killed after its three seconds would not have written it.
    EXPECT_EQ(leggi_file(dir / "atem.jsonl"), "{\"ip\":\"10.0.0.9\"}\n{\"fine\":true}\n");
    ferma_registro_atem(s);  // a second stop does nothing
}

TEST(Script, CutLogThatCannotRunOrEndsAtOnceDidNotStart) {
    Programma p;
    CartellaTemporanea cartella;
    ProcessoScript s;
    std::string errore;
    EXPECT_FALSE(avvia_registro_atem("10.0.0.9", cartella.percorso, s, errore, p.base()));
    EXPECT_EQ(errore, "ATEM log: registro_atem.py not found in the script folder");

    // A generous first-second window: the script's exit ends the wait at once.
    p.script("registro_atem.py", "import sys\nsys.exit(3)\n");
    EXPECT_FALSE(avvia_registro_atem("10.0.0.9", cartella.percorso, s, errore, p.base(), 120000));
    EXPECT_EQ(errore, "ATEM log: the script ended at once (exit code 3)");
    EXPECT_FALSE(s.attivo());
}

TEST(Script, BackgroundScriptThatIgnoresItsInputIsKilledAfterThreeSeconds) {
    Programma p;
    p.script("sordo.py", "import time\ntime.sleep(60)\n");
    ProcessoScript s;
    std::string errore;
    ASSERT_TRUE(avvia_script_sfondo("sordo.py", {}, s, errore, p.base()));
    const auto inizio = std::chrono::steady_clock::now();
    s.ferma();
    const auto durata = std::chrono::steady_clock::now() - inizio;
    EXPECT_FALSE(s.attivo());
    EXPECT_GE(durata, std::chrono::milliseconds(2900));
    EXPECT_LT(durata, std::chrono::seconds(30));  // a hang guard: killed, not waited for
}

}  // namespace

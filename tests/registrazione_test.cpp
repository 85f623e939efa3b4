// The recording session in-process, on the simulated card.
#include "recording/registrazione.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/carico_cpu.h"
#include "app/console.h"
#include "capture/ingresso.h"
#include "capture/porte.h"
#include "capture/scheda_simulata.h"
#include "common/json.h"
#include "common/timecode.h"
#include "markers/marcatore.h"
#include "support/processo.h"

namespace fs = std::filesystem;

namespace {

// The default simulated card with `n` of its inputs opened and capturing.
struct Banco {
    // Members are destroyed in reverse order of declaration, so the inputs go before the clock and
    // the card they were built from. Keep scheda and orologio above ingressi.
    SchedaSimulata scheda{scenario_predefinito()};
    // Frames per second. It has to agree with modo_hd1080p25 below and with the 25 the cases pass
    // to distanza_tc and testo_timecode.
    Orologio orologio{25};
    std::vector<std::unique_ptr<Ingresso>> ingressi;
    CartellaTemporanea tmp;

    // Opens the first n ports in the order elenca_porte gives them; n must not exceed the ports of
    // the default scenario, since porte[i] is not range checked. The default of 2 channels matches
    // formato.canali_audio in parametri, and a recording that asks for a different number is
    // refused.
    explicit Banco(int n, int canali = 2) {
        const std::vector<Porta> porte = elenca_porte(scheda);
        for (int i = 0; i < n; ++i) {
            ingressi.push_back(std::make_unique<Ingresso>(porte[i].dispositivo, porte[i].nome, orologio));
            std::string errore;
            // EXPECT and not ASSERT: a fatal assertion returns from the function it stands in,
            // which a constructor does not allow. A failed open is therefore reported and the loop
            // goes on.
            EXPECT_TRUE(ingressi.back()->apri(modo_hd1080p25, canali, errore)) << errore;
            EXPECT_TRUE(ingressi.back()->avvia_flussi(errore)) << errore;
        }
    }
    ~Banco() {
        for (auto& i : ingressi) i->chiudi();
    }
    // The pointers are borrowed from ingressi. The cases declare the Banco before the
    // Registrazione, so the recording is destroyed while its inputs still exist.
    std::vector<Ingresso*> puntatori() {
        std::vector<Ingresso*> p;
        for (auto& i : ingressi) p.push_back(i.get());
        return p;
    }
    // A machine of known answers with room for any recording: these cases
    // must not depend on the drive the tests run on.
    static SistemaControlli sistema() {
        SistemaControlli s;
        // Answers 2 to the power 50 for whatever path is asked. The uint64_t{1} is needed, because
        // shifting a plain int by 50 places is undefined.
        s.spazio_libero = [](const std::string&) { return std::optional<uint64_t>(uint64_t{1} << 50); };
        return s;
    }
    // Builds the path under the temporary folder without creating it, so a case can tell whether
    // avvia made the folder or left it alone.
    Registrazione::Parametri parametri(const std::string& nome) {
        Registrazione::Parametri p;
        p.cartella = (fs::path(tmp.percorso) / nome).string();
        p.formato.mbit = 36;
        p.formato.canali_audio = 2;
        p.formato.wav = true;
        return p;
    }
};

TEST(Registrazione, CountersAndStatusBeforeDuringAndAfter) {
    Banco b(1);
    // The function handed over answers -1, the same value timecode_corrente gives while nothing is
    // being recorded.
    Marcatore marcatore("", 25, [] { return int32_t{-1}; });
    Registrazione r(b.puntatori(), b.orologio, &marcatore);
    r.sistema_controlli(Banco::sistema());
    EXPECT_EQ(r.persi_totali(), 0);
    EXPECT_EQ(r.timecode_corrente(), -1);
    EXPECT_EQ(r.stato_tracce(), "[]");

    std::string errore;
    const Registrazione::Parametri p = b.parametri("uno");
    ASSERT_TRUE(r.avvia(p, errore)) << errore;
    EXPECT_TRUE(r.registrando());
    EXPECT_TRUE(fs::exists(fs::path(p.cartella) / "RECORDING IN PROGRESS.txt"));
    EXPECT_NE(leggi_file(fs::path(p.cartella) / "RECORDING IN PROGRESS.txt")
                  .find("the recording was interrupted: pelagora --ripara '" + p.cartella + "'\n"),
              std::string::npos);
    // The current timecode may lie up to 6 frames, 240 ms at 25 frames per second, before the
    // start and the case still passes. The upper limit is 1500 frames, one minute.
    const int32_t tc = r.timecode_corrente();
    EXPECT_GE(distanza_tc(r.inizio(), tc, 25), -6);
    EXPECT_LE(distanza_tc(r.inizio(), tc, 25),
              25 * 60);  // however long a busy machine took to open the files
    EXPECT_TRUE(marcatore.attivo());
    // The marker must get a frame that is not negative, although the function given to marcatore
    // at construction answers -1.
    EXPECT_EQ(marcatore.da_tastiera("red applause").fotogramma >= 0, true);
    // A second start must be refused without disturbing the first: the stop below still has to
    // finish a normal recording.
    EXPECT_FALSE(r.avvia(p, errore));
    EXPECT_EQ(errore, "already recording");

    r.ferma_registrazione();
    EXPECT_FALSE(r.registrando());
    EXPECT_FALSE(marcatore.attivo());
    EXPECT_EQ(r.timecode_corrente(), -1);
    const std::string stato = r.stato_tracce();
    // rfind with position 0 compares the beginning of the text alone. The check stops at "scritti"
    // because the number of frames written depends on how long the machine took.
    EXPECT_EQ(
        stato.rfind("[{\"file\":\"Simulated Input (1)\",\"porta\":\"Simulated Input (1)\",\"scritti\":", 0),
        0u)
        << stato;
    EXPECT_NE(stato.find(",\"persi\":"), std::string::npos);
    // The expected tail is 14 characters long, hence the 14; changing that text means changing the
    // number too. An empty error closes the one and only track.
    EXPECT_EQ(stato.substr(stato.size() - 14), ",\"errore\":\"\"}]");
    EXPECT_FALSE(fs::exists(fs::path(p.cartella) / "RECORDING IN PROGRESS.txt"));
    EXPECT_NE(leggi_file(fs::path(p.cartella) / "marker.csv").find("applause"), std::string::npos);

    // A second stop changes nothing.
    const std::string json = leggi_file(fs::path(p.cartella) / "registrazione.json");
    // The file is removed so that a second stop which wrote it again would be caught. Its text was
    // read beforehand, to prove that the first stop had written it.
    fs::remove(fs::path(p.cartella) / "registrazione.json");
    r.ferma_registrazione();
    EXPECT_FALSE(fs::exists(fs::path(p.cartella) / "registrazione.json"));
    EXPECT_FALSE(json.empty());
}

// The note's command line is pasted into a shell by whoever finds it: the
// folder must come out as one word, exactly, whatever its name holds.
TEST(Registrazione, InProgressNoteIsSafeToPaste) {
    Banco b(1);
    Registrazione r(b.puntatori(), b.orologio, nullptr);
    std::string errore;
    // The name mixes what a shell would act on: spaces, double quotes, a command substitution in
    // both spellings, a variable, and an apostrophe, the one character that ends a single-quoted
    // word.
    const Registrazione::Parametri p = b.parametri("q \"x\" $(id) `id` it's $HOME");
    ASSERT_TRUE(r.avvia(p, errore)) << errore;
    const std::string nota = leggi_file(fs::path(p.cartella) / "RECORDING IN PROGRESS.txt");
    r.ferma_registrazione();
    const std::string prima = "pelagora --ripara ";
    const size_t inizio = nota.find(prima);
    ASSERT_NE(inizio, std::string::npos) << nota;
    const std::string argomento =
        nota.substr(inizio + prima.size(), nota.find('\n', inizio) - inizio - prima.size());
    // Inside single quotes the other characters stand for themselves. The apostrophe becomes four
    // characters: close the quotes, an escaped apostrophe, open them again.
    EXPECT_EQ(argomento,
              "'" + (fs::path(b.tmp.percorso) / "q \"x\" $(id) `id` it'\\''s $HOME").string() + "'");
    // The shell reads it back as the folder and nothing else.
    const RisultatoProcesso sh = esegui_processo("/bin/sh", {"-c", "printf '%s|' " + argomento});
    EXPECT_EQ(sh.codice, 0);
    EXPECT_EQ(sh.uscita, p.cartella + "|");
}

// The operator's stop fixes the end at once; whatever is stopped before the
// recording itself (the page server, a device) cannot move it later.
TEST(Registrazione, EndFixedFirstStaysTheEnd) {
    Banco b(1);
    Registrazione r(b.puntatori(), b.orologio, nullptr);
    // With no recording under way the call must leave the end at -1, the value that stands for no
    // end fixed. Starting must leave it there too.
    r.fissa_fine();  // not recording: nothing
    EXPECT_EQ(r.fine(), -1);
    std::string errore;
    const Registrazione::Parametri p = b.parametri("fine");
    ASSERT_TRUE(r.avvia(p, errore)) << errore;
    EXPECT_EQ(r.fine(), -1);
    r.fissa_fine();
    const int32_t fine = r.fine();
    EXPECT_GE(fine, 0);
    // 600 ms are 15 frames at 25 per second, enough for an end taken again from the clock to come
    // out different.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    r.fissa_fine();
    EXPECT_EQ(r.fine(), fine);
    // The stop prints the end it used. Standard output is captured around it so that the printed
    // line, fine() and registrazione.json can all be compared with the value fixed earlier.
    testing::internal::CaptureStdout();
    r.ferma_registrazione();
    const std::string uscita = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.fine(), fine);
    EXPECT_NE(uscita.find("end at " + testo_timecode(fine, 25)), std::string::npos) << uscita;
    EXPECT_EQ(valore_json(leggi_file(fs::path(p.cartella) / "registrazione.json"), "fine"),
              testo_timecode(fine, 25));
}

TEST(Registrazione, RefusalsLeaveNothingRecorded) {
    Banco b(1);
    std::string errore;
    {
        Registrazione vuota({}, b.orologio, nullptr);
        EXPECT_FALSE(vuota.avvia(b.parametri("x"), errore));
        EXPECT_EQ(errore, "no input to record");
    }
    Registrazione r(b.puntatori(), b.orologio, nullptr);
    r.sistema_controlli(Banco::sistema());
    Registrazione::Parametri p = b.parametri("");
    // parametri("") still yields a path inside the temporary folder, so the field is cleared to
    // get a folder that is truly unspecified.
    p.cartella.clear();
    EXPECT_FALSE(r.avvia(p, errore));
    EXPECT_EQ(errore, "no folder specified");

    // Zero and a negative number are refused alike, and no folder may be left behind on the disk.
    for (int32_t copie : {0, -3}) {
        p = b.parametri("nessuna copia");
        p.copie = copie;
        EXPECT_FALSE(r.avvia(p, errore)) << copie;
        EXPECT_EQ(errore, "at least one copy of each input is needed");
        EXPECT_FALSE(fs::exists(p.cartella)) << copie;
    }

    p = b.parametri("otto canali");
    // Banco opened the input with 2 channels. The recording does not reopen it with 8 but refuses,
    // naming the input concerned.
    p.formato.canali_audio = 8;
    EXPECT_FALSE(r.avvia(p, errore));
    EXPECT_EQ(errore, "Simulated Input (1): the input is open with a different number of audio channels");

    // A regular file stands where a parent folder is needed, so creating "file/sotto" must fail.
    // The reason after the fixed prefix comes from the system, so the case asks just that there is
    // one.
    scrivi_file(fs::path(b.tmp.percorso) / "file", "x");
    p = b.parametri("file/sotto");
    EXPECT_FALSE(r.avvia(p, errore));
    EXPECT_EQ(errore.rfind("cannot create the folder: ", 0), 0u) << errore;
    EXPECT_GT(errore.size(), std::string("cannot create the folder: ").size());
    EXPECT_EQ(r.stato_tracce(), "[]");
    EXPECT_FALSE(r.registrando());
}

// A folder inside a synchronised folder is a red check: refused unless forced.
TEST(Registrazione, RedCheckRefusesUnlessForced) {
    Banco b(1);
    // The variable makes the whole temporary folder count as synchronised, so whatever parametri
    // returns is inside it. It belongs to the process: it is unset at the end of the case, or
    // later cases would find their folders red as well.
    setenv("OneDrive", b.tmp.percorso.c_str(), 1);
    Registrazione r(b.puntatori(), b.orologio, nullptr);
    r.sistema_controlli(Banco::sistema());
    std::string errore;
    Registrazione::Parametri p = b.parametri("sincronizzata");
    EXPECT_FALSE(r.avvia(p, errore));
    EXPECT_EQ(errore, "a pre-REC check is red: not recording");
    EXPECT_NE(r.controlli().find("{\"esito\":\"rosso\",\"testo\":"), std::string::npos) << r.controlli();
    // The refused start takes away the folder it made, never one that was there.
    EXPECT_FALSE(fs::exists(fs::path(p.cartella)));
    Registrazione::Parametri esistente = b.parametri("sincronizzata gia");
    fs::create_directories(esistente.cartella);
    EXPECT_FALSE(r.avvia(esistente, errore));
    EXPECT_TRUE(fs::is_directory(esistente.cartella));

    // Forcing does not change the outcome of the check, which is still listed as red; it changes
    // what avvia does about it.
    p.forza = true;
    EXPECT_TRUE(r.avvia(p, errore)) << errore;
    EXPECT_NE(r.controlli().find("\"rosso\""), std::string::npos);
    r.ferma_registrazione();
    unsetenv("OneDrive");
    EXPECT_TRUE(fs::exists(fs::path(p.cartella) / "Simulated Input (1).mov"));
}

TEST(Registrazione, NamesFromTheCallerWithCopies) {
    Banco b(2);
    Registrazione r(b.puntatori(), b.orologio, nullptr);
    r.sistema_controlli(Banco::sistema());
    Registrazione::Parametri p = b.parametri("cam");
    p.nomi = {"Cam", "Cam"};
    // Two inputs with two copies each make four tracks, and both inputs ask for the same name. The
    // four file names must still differ, or one track would overwrite another.
    p.copie = 2;
    std::string errore;
    ASSERT_TRUE(r.avvia(p, errore)) << errore;
    r.ferma_registrazione();
    for (const char* nome : {"Cam copia 1", "Cam copia 2", "Cam (2)", "Cam (3)"}) {
        EXPECT_TRUE(fs::exists(fs::path(p.cartella) / (std::string(nome) + ".mov"))) << nome;
    }
    const std::string json = leggi_file(fs::path(p.cartella) / "registrazione.json");
    // The last name, "Cam (3)", must lead back to the second input, so that a renamed copy can
    // still be traced to its port.
    EXPECT_NE(json.find("{\"file\": \"Cam (3)\", \"porta\": \"Simulated Input (2)\", \"ritardo\": 0}"),
              std::string::npos)
        << json;
}

TEST(Console, StopWordsPortMatchingAndProcessorLoad) {
    // Blanks, tabs and a carriage return after the word are ignored, so a line ending in \r still
    // stops the recording. Blanks before it, capitals and longer words are not accepted.
    for (const char* s : {"stop", "fine", "q", "stop ", "q\r", "fine \t\r"})
        EXPECT_TRUE(parola_di_arresto(s)) << s;
    for (const char* s : {"", "Stop", " stop", "quit", "qq", "stop now"})
        EXPECT_FALSE(parola_di_arresto(s)) << s;

    Porta p;
    // A port matches when the text occurs anywhere in its name, whatever the case of A to Z; empty
    // text matches too. The ingresso flag outranks the text: with it off, even the empty text is
    // refused below.
    p.nome = "DeckLink Duo (2)";
    p.ingresso = true;
    EXPECT_TRUE(porta_corrisponde(p, "duo (2)"));
    EXPECT_TRUE(porta_corrisponde(p, "DUO"));
    EXPECT_TRUE(porta_corrisponde(p, ""));
    EXPECT_FALSE(porta_corrisponde(p, "(1)"));
    Porta e;
    e.nome = "Caméra";
    e.ingresso = true;
    EXPECT_TRUE(porta_corrisponde(e, "CAMéRA"));
    EXPECT_FALSE(porta_corrisponde(e, "CAMÉRA"));  // only A to Z change case
    p.ingresso = false;
    EXPECT_FALSE(porta_corrisponde(p, ""));

    piattaforma::TempiCpu a{100, 300, 100};
    // Two equal readings mean no time has passed. The answer must be 0, not a division by zero.
    EXPECT_DOUBLE_EQ(carico_percento(a, a), 0.0);
    // The total comes from the second and third numbers: (400 + 200) - (300 + 100) = 200. The
    // first number is the idle time: 150 - 100 = 50. The load is then (200 - 50) / 200, or 75
    // percent.
    piattaforma::TempiCpu b{150, 400, 200};  // 200 ticks, 50 idle
    EXPECT_DOUBLE_EQ(carico_percento(a, b), 75.0);
}

}  // namespace

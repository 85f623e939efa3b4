// The console recording end to end: the real program records the simulated
// inputs and its files are read back with ffprobe.
#include <gtest/gtest.h>

#include <regex>

#include "common/json.h"
#include "common/timecode.h"
#include "devices/hyperdeck.h"
#include "support/client_http.h"
#include "support/hyperdeck_finto.h"
#include "support/registrazioni.h"

namespace fs = std::filesystem;

namespace {

// Runs the recorder with command-line options and typed input, then judges it from outside by its
// exit code, its console text and the files it leaves. Each test makes its own CasaProva, takes
// folder paths from it and passes the options to esegui, whose result holds the exit code and the
// output. Start and end timecodes are read as text from registrazione.json, turned into frame
// counts at 25 per second and compared with the tracks themselves. Runs within one test need a new
// or emptied folder, because a folder that already holds a .mov file is refused.
const std::vector<std::string> quattro = {"(1)", "(2)", "(3)", "(4)"};

// Forced past the pre-recording checks: these recordings are about the
// console, and must not depend on the free space of the drive they run on.
std::vector<std::string> argomenti_registrazione(const std::string& cartella, const std::string& porte,
                                                 int secondi, std::vector<std::string> altri = {}) {
    // The order is part of the contract: the marker test overwrites a[3], the folder, and a[7],
    // the marker port, by position. New options belong after these nine entries, or those indexes
    // must change too.
    std::vector<std::string> a = {"--porte",        porte, "--cartella", cartella, "--mbit", "36",
                                  "--porta-marker", "0",   "--forza"};
    // Zero leaves the option out, so the recording has no set length and must be ended through its
    // input.
    if (secondi > 0) {
        a.push_back("--secondi");
        a.push_back(std::to_string(secondi));
    }
    // Extra options go last, so they never shift the fixed positions above.
    a.insert(a.end(), altri.begin(), altri.end());
    return a;
}

// Turns "hh:mm:ss:ff" into a frame count at 25 frames per second: 10:00:00:05 is 36000 seconds, so
// 36000 * 25 + 5 = 900005. Text without four numbers gives -1, which no real timecode yields, so
// callers can tell the failure from midnight, which is 0.
int32_t tc_da_testo(const std::string& t) {
    int h = 0, m = 0, s = 0, f = 0;
    if (std::sscanf(t.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f) != 4) return -1;
    return ((h * 60 + m) * 60 + s) * 25 + f;
}

// Every track of the folder starts at `inizio`, holds `fotogrammi` frames
// (at most that many when the machine could not keep up and said so) and
// exactly 1920 samples per frame in the MOV and the WAV.
void verifica_allineate(const fs::path& cartella, const std::vector<std::string>& tracce, int32_t inizio,
                        int64_t fotogrammi, bool tutte_alla_fine) {
    for (const std::string& t : tracce) {
        const FattiTraccia f = leggi_traccia(cartella / t);
        // An empty track would satisfy the upper bound and both sample checks with zeros, so it is
        // ruled out first.
        EXPECT_GT(f.fotogrammi, 0) << t;
        if (tutte_alla_fine)
            EXPECT_EQ(f.fotogrammi, fotogrammi) << t;
        else
            EXPECT_LE(f.fotogrammi, fotogrammi) << t;
        // 48000 samples a second over 25 frames is 1920 per frame, so 250 frames must carry 480000
        // samples. One missing or extra audio block breaks the equality.
        EXPECT_EQ(f.campioni_mov, f.fotogrammi * 1920) << t;
        EXPECT_EQ(f.campioni_wav, f.fotogrammi * 1920) << t;
        EXPECT_EQ(f.timecode, testo_timecode(inizio, 25)) << t;
        // The WAV reference counts samples from midnight. The product needs 64 bits: a start at
        // 13:00:00:00 is 1170000 frames, or 2246400000 samples, beyond what an int32_t holds.
        EXPECT_EQ(f.riferimento_wav, int64_t(inizio) * 1920) << t;
    }
}

TEST(RegistrazioneConsole, TenSecondsOfFourInputs) {
    CasaProva casa;
    const std::string cartella = casa.cartella("Show 1");
    const RisultatoProcesso r = casa.esegui(argomenti_registrazione(cartella, "(1);(2);(3);(4)", 10));
    ASSERT_EQ(r.codice, 0) << r.uscita;
    // Paths are told in this system's own form.
    EXPECT_EQ(righe_con(r.uscita,
                        "⚠ no input map (script/mappa_porte.py): the track sources must be set "
                        "manually")
                  .size(),
              1u)
        << r.uscita;
    // The middle group is greedy and takes in the " | " between the inputs, so m[2] holds the
    // whole signal list up to the dropped count.
    const std::regex stato(R"(^ *(\d+) s \| CPU +\d+% \| (.+) \| dropped (\d+)$)");
    int righe = 0;
    for (const std::string& riga : righe_con(r.uscita, " s | CPU ")) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(riga, m, stato)) << riga;
        // The counter rises with each line, so the seconds must run 1, 2, 3 without a gap or a
        // repeat. Together with the final count of 10 this proves one status line per second.
        EXPECT_EQ(std::stoi(m[1]), ++righe);
        EXPECT_EQ(m[2].str(),
                  "Simulated Input (1) signal | Simulated Input (2) signal | Simulated Input (3) signal | "
                  "Simulated Input (4) signal");
    }
    EXPECT_EQ(righe, 10) << r.uscita;
    const auto fine = righe_con(r.uscita, "end at ");
    // The next lines read fine[0], so a missing end line must stop the test here.
    ASSERT_EQ(fine.size(), 1u) << r.uscita;
    // A machine too busy to encode four tracks in real time cannot bring
    // every track to the end within the wait; it must say so, and the tracks
    // it ended are still aligned from the start.
    const bool tutte_alla_fine = fine[0].find("⚠") == std::string::npos;
    const std::string avviso = " ⚠ not all tracks reached it";
    // Checks that the line ends with the warning. Both sides count bytes, so the multi-byte sign
    // does no harm, and any other warning text gives npos and fails.
    if (!tutte_alla_fine) EXPECT_EQ(fine[0].rfind(avviso), fine[0].size() - avviso.size()) << fine[0];

    const fs::path dir(cartella);
    const std::vector<std::string> tracce = {"Simulated Input (1)", "Simulated Input (2)",
                                             "Simulated Input (3)", "Simulated Input (4)"};
    std::vector<std::string> mov, wav, csv;
    for (const auto& t : tracce) {
        mov.push_back(t + ".mov");
        wav.push_back(t + ".wav");
        csv.push_back(t + ".csv");
    }
    EXPECT_EQ(file_con_estensione(dir, ".mov"), mov);
    EXPECT_EQ(file_con_estensione(dir, ".wav"), wav);
    // The vectors are compared whole, so order counts as well as names: marker.csv must come after
    // the four tracks, and any extra file with that extension fails the test.
    csv.push_back("marker.csv");
    EXPECT_EQ(file_con_estensione(dir, ".csv"), csv);
    // This file may exist only while recording, so a clean end must have removed it.
    EXPECT_FALSE(fs::exists(dir / "RECORDING IN PROGRESS.txt"));

    const std::string json = leggi_file(dir / "registrazione.json");
    const int32_t inizio = tc_da_testo(valore_json(json, "inizio"));
    const int32_t fine_tc = tc_da_testo(valore_json(json, "fine"));
    ASSERT_GE(inizio, 0) << json;
    // Start and end cannot be known beforehand, so they are taken from the file, parsed and
    // written out again. Everything else is fixed text, which pins the order of the keys, the
    // spacing and the defaults of the record.
    std::string atteso =
        "{\n  \"programma\": \"Pelagora\",\n  \"fps\": 25,\n  \"modo\": \"1080p25\",\n"
        "  \"canali_audio\": 2,\n  \"wav\": true,\n  \"mbit\": 36,\n  \"inizio\": \"" +
        testo_timecode(inizio, 25) + "\",\n  \"fine\": \"" + testo_timecode(fine_tc, 25) +
        "\",\n  \"atem\": \"\",\n  \"hyperdeck\": \"\",\n  \"hyperdeck_record\": \"\",\n"
        "  \"tracce\": [";
    for (size_t i = 0; i < tracce.size(); ++i) {
        // The comma goes before every entry but the first, so the list ends without one.
        atteso += std::string(i ? "," : "") + "\n    {\"file\": \"" + tracce[i] + "\", \"porta\": \"" +
                  tracce[i] + "\", \"ritardo\": 0}";
    }
    atteso += "\n  ]\n}\n";
    EXPECT_EQ(json, atteso);

    const int64_t fotogrammi = distanza_tc(inizio, fine_tc, 25);
    verifica_allineate(dir, tracce, inizio, fotogrammi, tutte_alla_fine);
    // Ten seconds are nominally 250 frames. The floor of 225 allows up to one second to be lost
    // around the start and the stop.
    EXPECT_GE(fotogrammi, 9 * 25);

    const std::string rapporto = leggi_file(dir / "rapporto.txt");
    const auto righe_rapporto = righe_con(rapporto, ": received ");
    ASSERT_EQ(righe_rapporto.size(), 4u) << rapporto;
    for (size_t i = 0; i < tracce.size(); ++i) {
        // With a start position of 0, rfind tries only the beginning of the line: it returns 0 on
        // a match and npos otherwise.
        EXPECT_EQ(righe_rapporto[i].rfind(tracce[i] + ": received ", 0), 0u) << righe_rapporto[i];
        EXPECT_EQ(righe_rapporto[i].find("ERROR"), std::string::npos) << righe_rapporto[i];
        // Each report line must also have been shown on the console, word for word and once.
        EXPECT_EQ(righe_con(r.uscita, righe_rapporto[i]).size(), 1u);
    }
}

TEST(RegistrazioneConsole, StopWordsAndTheEndOfInputStop) {
    CasaProva casa;
    // The empty string is the end of input with nothing typed. The trailing space and the carriage
    // return check that a stop word is recognised with blanks around its end.
    const char* ingressi[] = {"", "q\n", "stop \n", "fine\r\n"};
    int n = 0;
    for (const char* ingresso : ingressi) {
        const std::string cartella = casa.cartella("stop " + std::to_string(++n));
        const RisultatoProcesso r = casa.esegui(argomenti_registrazione(cartella, "(2)", 0), ingresso, 60);
        EXPECT_EQ(r.codice, 0) << r.uscita;
        // Status lines come once a second, so more than one means the program went on recording
        // after it was told to stop.
        EXPECT_LE(righe_con(r.uscita, " s | CPU ").size(), 1u) << r.uscita;
        EXPECT_EQ(righe_con(r.uscita, "end at ").size(), 1u) << r.uscita;
        EXPECT_TRUE(fs::exists(fs::path(cartella) / "Simulated Input (2).mov"));
    }
}

// No copy of the inputs records nothing: refused before anything is opened.
TEST(RegistrazioneConsole, CopiesBelowOneAreRefused) {
    CasaProva casa;
    for (const char* copie : {"0", "-3"}) {
        const std::string cartella = casa.cartella(std::string("copie ") + copie);
        const RisultatoProcesso r =
            casa.esegui(argomenti_registrazione(cartella, "(1)", 2, {"--copie", copie}));
        // A bad option value exits with 2, while an input that cannot be found exits with 1.
        EXPECT_EQ(r.codice, 2) << copie << r.uscita;
        EXPECT_NE(r.uscita.find("--copie: at least 1 copy of each input\n"), std::string::npos) << r.uscita;
        // The folder path is handed out without being created, so its existence would show that
        // the run got past the option check.
        EXPECT_FALSE(fs::exists(cartella)) << copie;
    }
}

TEST(RegistrazioneConsole, InputNotFoundExitsOne) {
    CasaProva casa;
    const std::string cartella = casa.cartella("x");
    // The first name does match an input, so this shows that one unknown name refuses the whole
    // recording instead of recording the rest.
    const RisultatoProcesso r = casa.esegui(argomenti_registrazione(cartella, "(1);Nowhere", 2));
    EXPECT_EQ(r.codice, 1);
    EXPECT_NE(r.uscita.find("input not found: Nowhere\n"), std::string::npos) << r.uscita;
    EXPECT_FALSE(fs::exists(fs::path(cartella) / "Simulated Input (1).mov"));
}

TEST(RegistrazioneConsole, ExistingMovRefusesButOtherCasesDoNot) {
    CasaProva casa;
    const struct {
        const char* file;
        // The match is on the exact final extension: "take.MOV" differs in case and "take.mov.csv"
        // ends in .csv, so both let the recording start.
        bool rifiutata;
    } casi[] = {{"take.mov", true}, {"take.MOV", false}, {"take.mov.csv", false}};
    for (const auto& c : casi) {
        const std::string cartella = casa.cartella(c.file);
        fs::create_directories(cartella);
        scrivi_file(fs::path(cartella) / c.file, "old");
        const RisultatoProcesso r = casa.esegui(argomenti_registrazione(cartella, "(3)", 2));
        const bool rifiuto = r.uscita.find(
                                 "the folder already contains MOV files: record to a new folder so they "
                                 "are not overwritten\n") != std::string::npos;
        EXPECT_EQ(rifiuto, c.rifiutata) << c.file << r.uscita;
        EXPECT_EQ(r.codice, c.rifiutata ? 1 : 0) << c.file;
        // The earlier file must survive in all three cases, whether the recording was refused or
        // ran beside it.
        EXPECT_EQ(leggi_file(fs::path(cartella) / c.file), "old");
        EXPECT_EQ(fs::exists(fs::path(cartella) / "Simulated Input (3).mov"), !c.rifiutata) << c.file;
    }
}

TEST(RegistrazioneConsole, HyperDeckStartsAndStopsWithTheRecording) {
    CasaProva casa;
    HyperDeckFinto deck("200 ok\r\n");
    ASSERT_TRUE(deck.in_ascolto());
    const std::string cartella = casa.cartella("Show: 7");
    const RisultatoProcesso r =
        casa.esegui(argomenti_registrazione(cartella, "(1)", 2, {"--hyperdeck", deck.indirizzo()}));
    ASSERT_EQ(r.codice, 0) << r.uscita;
    // The clip takes the folder's name. A colon separates fields in the HyperDeck protocol, so
    // "Show: 7" must be sent as "Show_ 7". The whole list is compared: one record, then one stop,
    // and nothing else.
    EXPECT_EQ(deck.comandi(), (std::vector<std::string>{"record: name: Show_ 7", "stop"}));
    EXPECT_NE(r.uscita.find("HyperDeck record: 200 ok\n"), std::string::npos) << r.uscita;
    EXPECT_NE(r.uscita.find("HyperDeck stop: 200 ok\n"), std::string::npos) << r.uscita;
    const std::string json = leggi_file(fs::path(cartella) / "registrazione.json");
    EXPECT_NE(
        json.find("  \"hyperdeck\": \"" + deck.indirizzo() + "\",\n  \"hyperdeck_record\": \"200 ok\",\n"),
        std::string::npos)
        << json;
}

TEST(RegistrazioneConsole, SilentOrAbsentHyperDeckLeavesTheRecordingGoing) {
    CasaProva casa;
    HyperDeckFinto muto("");
    ASSERT_TRUE(muto.in_ascolto());
    const std::string nessuno = indirizzo_loopback_casuale();
    // Two ways to fail, each with its own message: a device that accepts the connection but never
    // answers, and an address where nothing answers at all.
    const struct {
        std::string indirizzo;
        std::string messaggio;
    } casi[] = {{muto.indirizzo(), "HyperDeck record: HyperDeck " + muto.indirizzo() +
                                       ": no response to \"record: name: deck\"\n"},
                {nessuno, "HyperDeck record: HyperDeck " + nessuno + ": not responding\n"}};
    for (const auto& c : casi) {
        const std::string cartella = casa.cartella(std::string("deck"));
        // Both cases use the folder name "deck", since the expected command contains it. Without
        // the removal, the second run would find the first one's MOV and be refused.
        fs::remove_all(cartella);
        const RisultatoProcesso r =
            casa.esegui(argomenti_registrazione(cartella, "(1)", 2, {"--hyperdeck", c.indirizzo}));
        EXPECT_EQ(r.codice, 0) << r.uscita;
        EXPECT_NE(r.uscita.find(c.messaggio), std::string::npos) << r.uscita;
        EXPECT_NE(r.uscita.find("⚠ the HyperDeck is not recording: continuing without it\n"),
                  std::string::npos);
        EXPECT_EQ(r.uscita.find("HyperDeck stop"), std::string::npos);
        EXPECT_TRUE(fs::exists(fs::path(cartella) / "Simulated Input (1).mov"));
    }
    // The silent device got the record command but no stop, because the recording was never
    // confirmed.
    EXPECT_EQ(muto.comandi(), std::vector<std::string>{"record: name: deck"});
}

// A HyperDeck that streams megabytes without a line end, and one whose reply
// carries terminal escape codes around a failure: the recording goes on
// without it, the console line and the record hold one short printable line,
// and no "stop" is sent since neither said 200.
TEST(RegistrazioneConsole, HostileHyperDeckIsBoundedAndNotTakenForSuccess) {
    CasaProva casa;
    HyperDeckFinto fiume(std::string(64 * 1024, 'A'));
    // The reply begins with the digits 200, but an escape character follows them instead of a
    // space. A check of the first three characters alone would take this failure for a success.
    HyperDeckFinto escape("200\x1b]0;owned\x07\x1b[2J\x1b[1;1HRECORDING FAILED\r\n");
    ASSERT_TRUE(fiume.in_ascolto() && escape.in_ascolto());
    fiume.senza_fine = true;
    // The order matters: the check after the loop reads the folder left by the last run, which
    // must be the one with the escape codes.
    for (HyperDeckFinto* deck : {&fiume, &escape}) {
        const std::string cartella = casa.cartella("deck");
        fs::remove_all(cartella);
        const RisultatoProcesso r =
            casa.esegui(argomenti_registrazione(cartella, "(1)", 2, {"--hyperdeck", deck->indirizzo()}));
        EXPECT_EQ(r.codice, 0) << r.uscita.substr(0, 2000);
        // The endless device sends at least 64 KB, so output below 20000 bytes shows that its
        // reply was cut and not echoed.
        EXPECT_LT(r.uscita.size(), 20000u);
        EXPECT_EQ(r.uscita.find('\x1b'), std::string::npos);
        EXPECT_NE(r.uscita.find("⚠ the HyperDeck is not recording: continuing without it\n"), std::string::npos)
            << r.uscita.substr(0, 2000);
        EXPECT_EQ(r.uscita.find("HyperDeck stop"), std::string::npos);
        const std::string json = leggi_file(fs::path(cartella) / "registrazione.json");
        EXPECT_LE(valore_json(json, "hyperdeck_record").size(), riga_hyperdeck_massima) << json.substr(0, 2000);
        EXPECT_TRUE(fs::exists(fs::path(cartella) / "Simulated Input (1).mov"));
    }
    // Only the control characters are dropped, the escapes and the bell. The printable rest of
    // each sequence stays, which is why "]0;owned" and "[2J" are still in the record.
    EXPECT_NE(leggi_file(fs::path(casa.cartella("deck")) / "registrazione.json")
                  .find("\"hyperdeck_record\": \"200]0;owned[2J[1;1HRECORDING FAILED\""),
              std::string::npos);
}

// The program copied beside a stand-in cut-log script, so it finds it in its
// own "script" folder.
TEST(RegistrazioneConsole, CutLogRunsBesideTheRecording) {
    CasaProva casa;
    const fs::path bin = fs::path(casa.casa.percorso) / "bin";
    fs::create_directories(bin / "script");
    fs::copy_file(PELAGORA_EXE, bin / "pelagora");
    // The script writes its first line at once, then waits until its standard input is closed
    // before writing the second. It therefore depends on the program closing that pipe and letting
    // the script finish.
    scrivi_file(bin / "script" / "registro_atem.py",
                "import sys\n"
                "a = sys.argv\n"
                "f = open(a[a.index('--uscita') + 1], 'w')\n"
                "f.write('{\"ip\":\"%s\"}\\n' % a[a.index('--ip') + 1]); f.flush()\n"
                "sys.stdin.read()\n"
                "f.write('{\"fine\":true}\\n')\n");
    const std::string cartella = casa.cartella("atem");
    const RisultatoProcesso r =
        casa.esegui(argomenti_registrazione(cartella, "(1)", 2, {"--atem", "10.1.2.3"}), "", 120,
                    (bin / "pelagora").string());
    ASSERT_EQ(r.codice, 0) << r.uscita;
    // The second line proves an orderly end: a script killed when the recording stops would leave
    // the first line alone.
    EXPECT_EQ(leggi_file(fs::path(cartella) / "atem.jsonl"), "{\"ip\":\"10.1.2.3\"}\n{\"fine\":true}\n");
    EXPECT_NE(leggi_file(fs::path(cartella) / "registrazione.json").find("  \"atem\": \"10.1.2.3\",\n"),
              std::string::npos);

    // Without the script the recording goes on without cuts.
    fs::remove(bin / "script" / "registro_atem.py");
    // A second folder is needed because the first now holds a MOV.
    const std::string senza = casa.cartella("senza atem");
    const RisultatoProcesso s = casa.esegui(argomenti_registrazione(senza, "(1)", 2, {"--atem", "10.1.2.3"}),
                                            "", 120, (bin / "pelagora").string());
    EXPECT_EQ(s.codice, 0) << s.uscita;
    EXPECT_TRUE(fs::exists(fs::path(senza) / "Simulated Input (1).mov"));
    EXPECT_NE(s.uscita.find("⚠ ATEM log: registro_atem.py not found in the script folder: recording without cuts\n"),
              std::string::npos)
        << s.uscita;
}

}  // namespace

namespace {

TEST(RegistrazioneConsole, TypedLinesBecomeMarkersAndThePageIsAnnounced) {
    CasaProva casa;
    const std::string cartella = casa.cartella("marker");
    std::vector<std::string> a = argomenti_registrazione(cartella, "(1)", 3);
    const std::string porta = std::to_string(porta_libera());
    // Replaces the "0" set by argomenti_registrazione with a real port, so that the announced
    // address can be checked.
    a[7] = porta;  // --porta-marker
    // The empty line counts as a marker too, which is why two are expected below.
    const RisultatoProcesso r = casa.esegui(a, "\nred applause\n");
    ASSERT_EQ(r.codice, 0) << r.uscita;
    EXPECT_NE(
        r.uscita.find("thumbnail page: http://localhost:" + porta +
                      "/; network markers: http://<this computer>:" + porta + "/marker?testo=…&colore=…\n"),
        std::string::npos)
        << r.uscita;
    // The input ends right after the two lines, yet all three seconds are recorded: with a set
    // length, the end of input does not stop the recording.
    EXPECT_EQ(righe_con(r.uscita, " s | CPU ").size(), 3u) << r.uscita;
    EXPECT_NE(r.uscita.find("marker: 2 in marker.csv\n"), std::string::npos) << r.uscita;
    EXPECT_NE(leggi_file(fs::path(cartella) / "marker.csv").find("applause"), std::string::npos);

    // A port already taken leaves the keyboard as the only way in.
    const int occupata = porta_libera();
    // Holds the port for the whole second run, so the program cannot open its page there.
    HyperDeckFinto occupante("127.0.0.1", occupata, "x");
    ASSERT_TRUE(occupante.in_ascolto());
    // The same options are used again with the folder and the port replaced. The old folder would
    // be refused for the MOV it holds.
    a[3] = casa.cartella("marker 2");
    a[7] = std::to_string(occupata);
    const RisultatoProcesso s = casa.esegui(a);
    EXPECT_EQ(s.codice, 0) << s.uscita;
    EXPECT_EQ(righe_con(s.uscita, ": markers from the keyboard only").size(), 1u) << s.uscita;
    EXPECT_EQ(righe_con(s.uscita, "thumbnail page").size(), 0u);
}

TEST(Anteprima, OpensEveryCapturingPortAndRecordsNothing) {
    CasaProva casa;
    // One port of each kind around two good ones: the second is busy and the fourth has no input.
    // The scenario also serves the second run below.
    casa.scenario(
        "{\"porte\": [{\"nome\": \"Cam (1)\"}, {\"nome\": \"Cam (2)\", \"in_uso\": true}, {\"nome\": \"Cam "
        "(3)\"},"
        " {\"nome\": \"Out (4)\", \"ingresso\": false}]}");
    const std::string porta = std::to_string(porta_libera());
    const RisultatoProcesso r = casa.esegui(
        {"--anteprima", "--secondi", "2", "--porta-marker", porta, "--cartella", casa.cartella("no")});
    EXPECT_EQ(r.codice, 0) << r.uscita;
    EXPECT_NE(r.uscita.find("  0  Cam (1)\n"), std::string::npos) << r.uscita;
    EXPECT_NE(r.uscita.find("skipped Cam (2): EnableVideoInput refused (0x"), std::string::npos) << r.uscita;
    // The numbers count opened inputs, not ports: Cam (3) is the third port but gets 1, because
    // the busy Cam (2) takes no number.
    EXPECT_NE(r.uscita.find("  1  Cam (3)\n"), std::string::npos) << r.uscita;
    // A port without input is left out silently, unlike the busy one, which is reported as
    // skipped.
    EXPECT_EQ(r.uscita.find("Out (4)"), std::string::npos) << r.uscita;
    EXPECT_NE(r.uscita.find("preview of 2 inputs, nothing recorded: http://localhost:" + porta +
                            "/ - type stop and Enter to close\n"),
              std::string::npos)
        << r.uscita;
    // A folder was given on the command line, so its absence shows that the preview does not even
    // create it.
    EXPECT_FALSE(fs::exists(casa.cartella("no")));

    // Only the named ports; a stop word closes it.
    const RisultatoProcesso s = casa.esegui(
        {"--anteprima", "--porte", "(3)", "--porta-marker", std::to_string(porta_libera())}, "stop\n");
    EXPECT_EQ(s.codice, 0) << s.uscita;
    EXPECT_NE(s.uscita.find("  0  Cam (3)\n"), std::string::npos) << s.uscita;
    EXPECT_EQ(s.uscita.find("Cam (1)"), std::string::npos) << s.uscita;
}

}  // namespace

// Recordings through a simulated card with scripted faults: the tracks stay
// frame-aligned whatever the inputs do.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "common/timecode.h"
#include "support/processo_in_corso.h"
#include "support/registrazioni.h"

namespace fs = std::filesystem;

namespace {

// Forced past the pre-recording checks: these recordings are about the
// inputs, and must not depend on the free space of the drive they run on.
std::vector<std::string> argomenti(const std::string& cartella, const std::string& porte, int secondi) {
    return {"--porte",        porte,
            "--cartella",     cartella,
            "--mbit",         "36",
            "--porta-marker", "0",
            "--secondi",      std::to_string(secondi),
            "--forza"};
}

int32_t tc_da_testo(const std::string& t) {
    int h = 0, m = 0, s = 0, f = 0;
    if (std::sscanf(t.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f) != 4) return -1;
    return ((h * 60 + m) * 60 + s) * 25 + f;
}

struct Esito {
    RisultatoProcesso r;
    fs::path cartella;
    int32_t inizio = -1;
    int32_t fine = -1;
};

Esito registra(const CasaProva& casa, const std::string& nome, const std::string& porte, int secondi) {
    Esito e;
    e.cartella = casa.cartella(nome);
    e.r = casa.esegui(argomenti(e.cartella.string(), porte, secondi), "", 900);
    const std::string json = leggi_file(e.cartella / "registrazione.json");
    e.inizio = tc_da_testo(valore_json(json, "inizio"));
    e.fine = tc_da_testo(valore_json(json, "fine"));
    return e;
}

// The hardware time of the frame written at timecode `tc`, from the track's diagnostics.
int64_t tempo_scritto(const fs::path& csv, int32_t tc) {
    std::istringstream in(leggi_file(csv));
    std::string riga;
    const std::string testo = testo_timecode(tc, 25) + ";";
    while (std::getline(in, riga)) {
        if (riga.rfind(testo, 0) != 0 || riga.find(";scritto") == std::string::npos) continue;
        std::vector<std::string> campi;
        std::istringstream r(riga);
        std::string c;
        while (std::getline(r, c, ';')) campi.push_back(c);
        return std::stoll(campi.at(4));
    }
    return -1;
}

std::string porta(const std::string& nome, const std::string& timecode, const std::string& eventi = "") {
    return "{\"nome\": \"" + nome + "\", \"canali_audio\": 2, \"timecode\": \"" + timecode +
           "\", \"eventi\": [" + eventi + "]}";
}

// The same event again and again, `periodo` frames apart, for about
// twenty minutes of input: a fault that a recording meets whenever it starts.
std::string ripetuto(const std::string& evento, int da, int n, int periodo) {
    std::string eventi;
    for (int inizio = da; inizio < 25 * 1200; inizio += periodo)
        eventi += std::string(eventi.empty() ? "" : ",") + "{\"evento\": \"" + evento + "\", \"da\": " +
                  std::to_string(inizio) + ", \"n\": " + std::to_string(n) + "}";
    return eventi;
}

TEST(RegistrazioneScenari, LostSignalGetsBlackFramesAndStaysAligned) {
    CasaProva casa;
    // Five seconds without signal in every ten from 10 s after the inputs
    // start: whenever a busy machine gets the recording going, its fifteen
    // seconds hold a whole loss and the signal coming back.
    casa.scenario("{\"porte\": [" + porta("Cam (1)", "ora") + "," +
                  porta("Cam (2)", "nessuno", ripetuto("segnale_perso", 250, 125, 250)) + "]}");
    const Esito e = registra(casa, "segnale", "(1);(2)", 15);
    ASSERT_EQ(e.r.codice, 0) << e.r.uscita;
    EXPECT_FALSE(righe_con(e.r.uscita, "Cam (2) NO SIGNAL").empty()) << e.r.uscita;
    const FattiTraccia a = leggi_traccia(e.cartella / "Cam (1)");
    const FattiTraccia b = leggi_traccia(e.cartella / "Cam (2)");
    // Both tracks reach the end unless the machine could not keep up, and
    // then it says so.
    if (righe_con(e.r.uscita, "⚠ not all tracks reached it").empty()) {
        EXPECT_EQ(a.fotogrammi, distanza_tc(e.inizio, e.fine, 25));
        EXPECT_EQ(b.fotogrammi, a.fotogrammi);
    }
    EXPECT_EQ(b.campioni_wav, b.fotogrammi * 1920);
    EXPECT_EQ(b.timecode, a.timecode);
    const auto righe = righe_con(leggi_file(e.cartella / "rapporto.txt"), "Cam (2): ");
    ASSERT_EQ(righe.size(), 1u);
    long long neri = 0;
    std::sscanf(righe[0].substr(righe[0].find(" black ")).c_str(), " black %lld", &neri);
    // Five seconds without signal (long enough for a status line of a busy
    // machine to show it); a busy machine may drop some of them in
    // the queue (and fill them with the last picture).
    EXPECT_GT(neri, 0) << righe[0];
}

TEST(RegistrazioneScenari, InputThatStopsDeliveringLeavesTheEndUnreached) {
    CasaProva casa;
    casa.scenario("{\"porte\": [" + porta("Cam (1)", "ora") + "," +
                  porta("Cam (2)", "nessuno", "{\"evento\": \"mancanti\", \"da\": 250, \"n\": 1000000}") +
                  "]}");
    const auto inizio = std::chrono::steady_clock::now();
    // The input stops 10 s after the inputs start: inside the recording even
    // when a busy machine is slow to start it.
    const Esito e = registra(casa, "ferma", "(1);(2)", 15);
    const auto durata = std::chrono::steady_clock::now() - inizio;
    ASSERT_EQ(e.r.codice, 0) << e.r.uscita;
    const auto fine = righe_con(e.r.uscita, "end at ");
    ASSERT_EQ(fine.size(), 1u);
    EXPECT_EQ(fine[0], "end at " + testo_timecode(e.fine, 25) + " ⚠ not all tracks reached it");
    EXPECT_LT(durata, std::chrono::seconds(300));  // a hang guard: the missing end is not waited for
    const FattiTraccia a = leggi_traccia(e.cartella / "Cam (1)");
    const FattiTraccia b = leggi_traccia(e.cartella / "Cam (2)");
    EXPECT_LE(a.fotogrammi, distanza_tc(e.inizio, e.fine, 25));  // equal unless the machine lagged
    EXPECT_LT(b.fotogrammi, a.fotogrammi);
    if (b.fotogrammi > 0) EXPECT_EQ(b.campioni_mov, b.fotogrammi * 1920);
}

TEST(RegistrazioneScenari, DelayedTimecodePlacesTheInputLater) {
    CasaProva casa;
    casa.scenario("{\"porte\": [" + porta("Cam (1)", "ora") + "," +
                  porta("Cam (2)", "ora", "{\"evento\": \"timecode_ritardato\", \"da\": 0, \"n\": 3}") +
                  "]}");
    const Esito e = registra(casa, "ritardo", "(1);(2)", 3);
    ASSERT_EQ(e.r.codice, 0) << e.r.uscita;
    // The first timecode both tracks wrote from a real frame (a busy machine
    // may have dropped some and filled them).
    int32_t tc = e.inizio;
    int64_t a = -1, b = -1;
    for (int k = 0; k < 75 && (a < 0 || b < 0); ++k) {
        tc = somma_tc(e.inizio, k, 25);
        a = tempo_scritto(e.cartella / "Cam (1).csv", tc);
        b = tempo_scritto(e.cartella / "Cam (2).csv", tc);
    }
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(b - a, 3 * 40000);
    if (righe_con(e.r.uscita, "⚠ not all tracks reached it").empty())
        EXPECT_EQ(leggi_traccia(e.cartella / "Cam (1)").fotogrammi,
                  leggi_traccia(e.cartella / "Cam (2)").fotogrammi);
}

TEST(RegistrazioneScenari, WithoutTimecodeTheComputerClockIsUsed) {
    CasaProva casa;
    casa.scenario("{\"porte\": [" + porta("Cam (1)", "nessuno") + "," + porta("Cam (2)", "nessuno") + "]}");
    const std::time_t t = std::time(nullptr);
    std::tm ora{};
    localtime_r(&t, &ora);
    const int32_t adesso = ((ora.tm_hour * 60 + ora.tm_min) * 60 + ora.tm_sec) * 25;
    const Esito e = registra(casa, "orologio", "(1);(2)", 2);
    ASSERT_EQ(e.r.codice, 0) << e.r.uscita;
    EXPECT_EQ(righe_con(e.r.uscita, "⚠ no input carries timecode: using the computer clock").size(), 1u);
    const int32_t scarto = distanza_tc(adesso, e.inizio, 25);
    EXPECT_GT(scarto, 0);
    EXPECT_LT(scarto, 600 * 25);  // however long a busy machine took to start
    EXPECT_EQ(leggi_traccia(e.cartella / "Cam (1)").timecode, testo_timecode(e.inizio, 25));
}

// An input without timecode of its own is stamped by the shared clock: when
// it loses eleven seconds of frames (past the ten-second jump threshold), the
// gap is filled and the track stays as long as the one with timecode.
TEST(RegistrazioneScenari, ClockTimecodeGapIsFilledHoweverLong) {
    CasaProva casa;
    // An eleven-second gap in every sixteen seconds from 12 s after the
    // inputs start: whenever a busy machine gets the recording going, its
    // thirty seconds hold a whole gap.
    casa.scenario("{\"porte\": [" + porta("Cam (1)", "ora") + "," +
                  porta("Cam (2)", "nessuno", ripetuto("mancanti", 300, 275, 400)) + "]}");
    const Esito e = registra(casa, "buco", "(1);(2)", 30);
    ASSERT_EQ(e.r.codice, 0) << e.r.uscita;
    const std::string csv = leggi_file(e.cartella / "Cam (2).csv");
    EXPECT_EQ(csv.find(";salto"), std::string::npos) << "a clock timecode never jumps";
    const FattiTraccia a = leggi_traccia(e.cartella / "Cam (1)");
    const FattiTraccia b = leggi_traccia(e.cartella / "Cam (2)");
    EXPECT_EQ(b.campioni_wav, b.fotogrammi * 1920);
    // Both tracks reached the end unless the machine could not keep up, and
    // then it says so.
    if (righe_con(e.r.uscita, "⚠ not all tracks reached it").empty()) {
        EXPECT_EQ(a.fotogrammi, distanza_tc(e.inizio, e.fine, 25));
        EXPECT_EQ(b.fotogrammi, a.fotogrammi);
    }
    const auto righe = righe_con(leggi_file(e.cartella / "rapporto.txt"), "Cam (2): ");
    ASSERT_EQ(righe.size(), 1u);
    EXPECT_NE(righe[0].find("timecode jumps 0 "), std::string::npos) << righe[0];
}

// The diagnostics of a recording that is killed are on the drive up to its
// last second, in whole lines: the evidence of what happened before a crash.
TEST(RegistrazioneScenari, DiagnosticsSurviveAKill) {
    CasaProva casa;
    const fs::path cartella = casa.cartella("uccisa");
    // Killed as soon as the file shows a frame's line, however slowly this
    // machine encodes: the lines before it must be whole.
    const fs::path file = cartella / "Simulated Input (1).csv";
    const auto una_riga = [&file](const std::string&) {
        const std::string t = leggi_file(file);
        return std::count(t.begin(), t.end(), '\n') >= 2;
    };
    const EsitoUccisione u = casa.esegui_e_uccidi(argomenti(cartella.string(), "(1)", 600), una_riga, 600);
    ASSERT_TRUE(u.ucciso) << u.r.uscita;
    const std::string csv = leggi_file(file);
    const auto righe = righe_con(csv, ";");
    ASSERT_GE(righe.size(), 2u) << "header and at least one frame: " << csv.size() << " bytes";
    EXPECT_EQ(righe[0], "tc;segnale;tc_dal_segnale;stream_us;hw_us;ritardo_us;coda_scheda;audio;esito");
    EXPECT_EQ(csv.back(), '\n') << "no line cut in half";
    for (const std::string& r : righe) EXPECT_EQ(std::count(r.begin(), r.end(), ';'), 8) << r;
}

TEST(RegistrazioneScenari, PortNamesBecomeFileNames) {
    CasaProva casa;
    casa.scenario("{\"porte\": [" + porta("A/B: 1", "ora") + "]}");
    const Esito e = registra(casa, "nomi", "a/b", 2);
    ASSERT_EQ(e.r.codice, 0) << e.r.uscita;
    EXPECT_TRUE(fs::exists(e.cartella / "A_B_ 1.mov"));
    EXPECT_TRUE(fs::exists(e.cartella / "A_B_ 1.wav"));
    EXPECT_NE(leggi_file(e.cartella / "registrazione.json")
                  .find("{\"file\": \"A_B_ 1\", \"porta\": \"A/B: 1\", \"ritardo\": 0}"),
              std::string::npos);
}

TEST(RegistrazioneScenari, InterruptedFolderIsRepairedFirst) {
    CasaProva casa;
    // A folder that only says it was interrupted: nothing to repair, then it records.
    const fs::path vuota = casa.cartella("segnata");
    fs::create_directories(vuota);
    scrivi_file(vuota / "RECORDING IN PROGRESS.txt", "x");
    const RisultatoProcesso r = casa.esegui(argomenti(vuota.string(), "(1)", 2));
    EXPECT_EQ(r.codice, 0) << r.uscita;
    EXPECT_NE(r.uscita.find("a recording in this folder was interrupted: repairing it\n"
                            "tracks repaired: 0, nothing was moved\n"),
              std::string::npos)
        << r.uscita;
    EXPECT_TRUE(fs::exists(vuota / "Simulated Input (1).mov"));
    EXPECT_FALSE(fs::exists(vuota / "RECORDING IN PROGRESS.txt"));

    // A recording killed halfway: repaired at the next start, whose MOV files
    // then refuse the new recording.
    // Killed once every track has begun its second fragment, so that each
    // has a complete one to keep, however slowly the machine encodes.
    const fs::path uccisa = casa.cartella("uccisa");
    {
        ProcessoInCorso p(PELAGORA_EXE, argomenti(uccisa.string(), "(1);(2)", 600),
                          {{"HOME", casa.casa.percorso}, {"USERPROFILE", ""}});
        ASSERT_TRUE(p.attendi_testo("start at ")) << p.uscita();
        const uintmax_t oltre_un_frammento = 6'000'000;  // 25 frames of DNxHD 36 and their audio: 4.9 MB
        const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(3);  // hang guard only
        const auto dimensione = [&](const char* t) {
            std::error_code ec;
            const uintmax_t d = fs::file_size(uccisa / t, ec);
            return ec ? 0 : d;
        };
        while ((dimensione("Simulated Input (1).mov") < oltre_un_frammento ||
                dimensione("Simulated Input (2).mov") < oltre_un_frammento) &&
               std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        p.uccidi();
        p.attendi();
    }
    ASSERT_TRUE(fs::exists(uccisa / "RECORDING IN PROGRESS.txt"));
    const RisultatoProcesso s = casa.esegui(argomenti(uccisa.string(), "(1);(2)", 2));
    EXPECT_EQ(s.codice, 1) << s.uscita;
    EXPECT_NE(s.uscita.find("a recording in this folder was interrupted: repairing it\n"), std::string::npos)
        << s.uscita;
    EXPECT_NE(s.uscita.find("tracks repaired: 2, originals in the \"interrotti\" folder\n"),
              std::string::npos)
        << s.uscita;
    EXPECT_NE(s.uscita.find("the folder already contains MOV files"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(uccisa / "interrotti"));
}

}  // namespace

namespace {

// More tracks than the processor can encode: frames are dropped in the
// queues, capture and the status loop go on, and the tracks that reached the
// end timecode agree on their length.
TEST(RegistrazioneScenari, OverloadDropsFramesButKeepsTheTracksAligned) {
    CasaProva casa;
    const fs::path cartella = casa.cartella("carico");
    const RisultatoProcesso r =
        casa.esegui({"--porte", "(1);(2);(3);(4)", "--copie", "4", "--cartella", cartella.string(), "--mbit",
                     "185", "--porta-marker", "0", "--secondi", "3", "--forza"},
                    "", 900);
    ASSERT_EQ(r.codice, 0) << r.uscita;
    EXPECT_EQ(righe_con(r.uscita, " s | CPU ").size(), 3u) << r.uscita;
    const std::string json = leggi_file(cartella / "registrazione.json");
    const int32_t attesi =
        distanza_tc(tc_da_testo(valore_json(json, "inizio")), tc_da_testo(valore_json(json, "fine")), 25);
    const bool avviso = !righe_con(r.uscita, "⚠ not all tracks reached it").empty();
    const auto mov = file_con_estensione(cartella, ".mov");
    ASSERT_EQ(mov.size(), 16u);
    for (const std::string& m : mov) {
        const FattiTraccia f = leggi_traccia(cartella / m.substr(0, m.size() - 4));
        if (!avviso) EXPECT_EQ(f.fotogrammi, attesi) << m;
        EXPECT_LE(f.fotogrammi, attesi) << m;
    }
    EXPECT_EQ(righe_con(leggi_file(cartella / "rapporto.txt"), ": received ").size(), 16u);
}

// A destination that fills up: the track reports the write error, the run
// ends non-zero and the folder stays marked for the repair.
TEST(RegistrazioneScenari, FullDestinationEndsWithTheWriteError) {
    CasaProva casa;
    const fs::path punto = fs::path(casa.casa.percorso) / "piccolo";
    fs::create_directories(punto);
    const std::string monta = "mount -t tmpfs -o size=12m tmpfs '" + punto.string() + "' 2>/dev/null";
    if (std::system(monta.c_str()) != 0) GTEST_SKIP() << "no small file system can be mounted here";
    const fs::path cartella = punto / "rec";
    const RisultatoProcesso r = casa.esegui({"--porte", "(1)", "--cartella", cartella.string(), "--mbit",
                                             "36", "--porta-marker", "0", "--secondi", "5", "--forza"});
    const std::string rapporto = leggi_file(cartella / "rapporto.txt");
    const bool segnata = fs::exists(cartella / "RECORDING IN PROGRESS.txt");
    std::system(("umount '" + punto.string() + "'").c_str());
    EXPECT_EQ(r.codice, 1) << r.uscita;
    EXPECT_TRUE(segnata);
    const auto righe = righe_con(r.uscita, "Simulated Input (1): received ");
    ASSERT_EQ(righe.size(), 1u) << r.uscita;
    EXPECT_NE(righe[0].find(" | ERROR "), std::string::npos) << righe[0];
    EXPECT_NE(righe[0].find("No space left on device"), std::string::npos) << righe[0];
    // The report file holds the line when the drive has room left for it; else the operator is told.
    if (rapporto.find(righe[0]) == std::string::npos) {
        EXPECT_EQ(righe_con(r.uscita, "⚠ rapporto.txt not written: No space left on device").size(), 1u)
            << r.uscita;
    }
}

}  // namespace

// The console recording against what happens around it: its console going
// away, Ctrl-C, termination and hang-up, standard descriptors closed at start,
// and a drive or a folder that fails while it writes. The real program runs;
// its files are read back with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>

#include "common/json.h"
#include "support/client_http.h"
#include "support/processo_vivo.h"
#include "support/registrazioni.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> due_tracce = {"Simulated Input (1)", "Simulated Input (2)"};

AvvioVivo avvio(const CasaProva& casa, const std::string& cartella, int secondi) {
    AvvioVivo a;
    a.argomenti = {"--porte", "(1);(2)",        "--cartella", cartella, "--mbit",
                   "36",      "--porta-marker", "0",          "--forza"};
    if (secondi > 0) {
        a.argomenti.push_back("--secondi");
        a.argomenti.push_back(std::to_string(secondi));
    }
    a.ambiente = {{"HOME", casa.casa.percorso}, {"USERPROFILE", ""}};
    return a;
}

// Every track holds at least one frame with its audio; with `uguali`, all
// the same number. The frame count of the first.
int64_t tracce_leggibili(const fs::path& cartella, const std::vector<std::string>& tracce, bool uguali) {
    int64_t fotogrammi = -1;
    for (const std::string& t : tracce) {
        const FattiTraccia f = leggi_traccia(cartella / t);
        EXPECT_GT(f.fotogrammi, 0) << t;
        if (fotogrammi < 0) fotogrammi = f.fotogrammi;
        if (uguali) EXPECT_EQ(f.fotogrammi, fotogrammi) << t;
        EXPECT_EQ(f.campioni_mov, f.fotogrammi * 1920) << t;
        EXPECT_EQ(f.campioni_wav, f.fotogrammi * 1920) << t;
    }
    return fotogrammi;
}

int64_t tracce_uguali(const fs::path& cartella, const std::vector<std::string>& tracce) {
    return tracce_leggibili(cartella, tracce, true);
}

// A finished recording: standard tracks, both records, no mark. The tracks
// are equally long when every one reached the end frame; a machine too busy
// to encode in time is told so by "end at" and is not this test's subject.
void registrazione_completa(const fs::path& cartella, const std::string& uscita,
                            const std::string& contesto) {
    SCOPED_TRACE(contesto);
    const auto fine = righe_con(uscita, "end at ");
    ASSERT_EQ(fine.size(), 1u) << uscita;
    const bool raggiunta = fine[0].find("⚠ not all tracks reached it") == std::string::npos;
    EXPECT_GT(tracce_leggibili(cartella, due_tracce, raggiunta), 0);
    EXPECT_FALSE(fs::exists(cartella / "RECORDING IN PROGRESS.txt"));
    const std::string json = leggi_file(cartella / "registrazione.json");
    EXPECT_NE(json.find("\"tracce\": ["), std::string::npos) << json;
    const std::string rapporto = leggi_file(cartella / "rapporto.txt");
    EXPECT_EQ(righe_con(rapporto, ": received ").size(), 2u) << rapporto;
    EXPECT_EQ(rapporto.find("ERROR"), std::string::npos) << rapporto;
}

// The text of the run's session logs.
std::string registri(const CasaProva& casa) {
    std::string tutto;
    for (const std::string& f : file_con_estensione(casa.utente() / "logs", ".log"))
        tutto += leggi_file(casa.utente() / "logs" / f);
    return tutto;
}

}  // namespace

// Like `pelagora ... | head -8`: the console goes away after eight lines and
// the recording runs to its time, logging everything.
TEST(ConsoleSopravvive, AClosedConsolePipeOnlyStopsTheCopyingToIt) {
    CasaProva casa;
    const std::string cartella = casa.cartella("head");
    ProcessoVivo p(PELAGORA_EXE, avvio(casa, cartella, 4));
    ASSERT_TRUE(p.attendi_righe(8)) << p.uscita;
    p.chiudi_uscita();
    EXPECT_EQ(p.attendi_fine(), 0) << "signal " << p.segnale_fine;
    const std::string log = registri(casa);
    registrazione_completa(cartella, log, "head");
    EXPECT_EQ(righe_con(log, " s | CPU ").size(), 4u) << log;
    EXPECT_EQ(righe_con(log, "end at ").size(), 1u) << log;
    EXPECT_EQ(righe_con(log, ": received ").size(), 2u) << log;
}

TEST(ConsoleSopravvive, CtrlCTerminationAndHangUpStopLikeStop) {
    const struct {
        int segnale;
        const char* messaggio;
    } casi[] = {{SIGINT, "Ctrl-C: stopping the recording\n"},
                {SIGTERM, "termination request: stopping the recording\n"},
                {SIGHUP, "terminal closed: stopping the recording\n"}};
    for (const auto& c : casi) {
        SCOPED_TRACE(c.messaggio);
        CasaProva casa;
        const std::string cartella = casa.cartella("segnale");
        ProcessoVivo p(PELAGORA_EXE, avvio(casa, cartella, 0));
        ASSERT_TRUE(p.attendi("   2 s | CPU ")) << p.uscita;
        p.segnale(c.segnale);
        EXPECT_EQ(p.attendi_fine(), 0) << "signal " << p.segnale_fine << "\n" << p.uscita;
        EXPECT_NE(p.uscita.find(c.messaggio), std::string::npos) << p.uscita;
        registrazione_completa(cartella, p.uscita, c.messaggio);
    }
}

// In the preview the same requests just end it.
TEST(ConsoleSopravvive, TheSameRequestsEndThePreview) {
    for (int segnale : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(segnale);
        CasaProva casa;
        AvvioVivo a;
        a.argomenti = {"--anteprima", "--porte", "(1)", "--porta-marker", std::to_string(porta_libera())};
        a.ambiente = {{"HOME", casa.casa.percorso}, {"USERPROFILE", ""}};
        ProcessoVivo p(PELAGORA_EXE, a);
        ASSERT_TRUE(p.attendi("type stop and Enter to close")) << p.uscita;
        p.segnale(segnale);
        EXPECT_EQ(p.attendi_fine(), 0) << "signal " << p.segnale_fine << "\n" << p.uscita;
    }
}

TEST(ConsoleSopravvive, StandardDescriptorsClosedAtStart) {
    const std::vector<std::vector<int>> casi = {{1}, {2}, {1, 2}, {0, 1, 2}};
    for (const auto& chiusi : casi) {
        std::string nome = "closed";
        for (int fd : chiusi) nome += " " + std::to_string(fd);
        SCOPED_TRACE(nome);
        CasaProva casa;
        const std::string cartella = casa.cartella(nome);
        AvvioVivo a = avvio(casa, cartella, 2);
        a.chiusi = chiusi;
        a.argomenti[1] = "(1)";
        ProcessoVivo p(PELAGORA_EXE, a);
        EXPECT_EQ(p.attendi_fine(), 0) << "signal " << p.segnale_fine << "\n" << p.uscita;
        EXPECT_GT(tracce_leggibili(cartella, {"Simulated Input (1)"}, true), 0);
        EXPECT_TRUE(fs::exists(fs::path(cartella) / "registrazione.json"));
        EXPECT_FALSE(fs::exists(fs::path(cartella) / "RECORDING IN PROGRESS.txt"));
        const std::string log = registri(casa);
        EXPECT_EQ(righe_con(log, " s | CPU ").size(), 2u) << log;
        EXPECT_EQ(righe_con(log, ": received ").size(), 1u) << log;
    }
    // The listing too, which opens nothing but the log.
    CasaProva casa;
    AvvioVivo a;
    a.argomenti = {"--elenco"};
    a.ambiente = {{"HOME", casa.casa.percorso}, {"USERPROFILE", ""}};
    a.chiusi = {1};
    ProcessoVivo p(PELAGORA_EXE, a);
    EXPECT_EQ(p.attendi_fine(), 0);
    EXPECT_NE(registri(casa).find("Simulated Input (1)"), std::string::npos) << registri(casa);
}

// The drive runs out of room for the tracks (a file size limit stands for
// it, the same on every machine): the failing tracks are named in the status
// line from the second they fail, the run ends non-zero with a warning, the
// folder keeps its in-progress mark, and the repair aligns the tracks.
TEST(ConsoleSopravvive, AFullDriveIsShownAndTheRecordingStaysRepairable) {
    CasaProva casa;
    const std::string cartella = casa.cartella("full");
    AvvioVivo a = avvio(casa, cartella, 0);
    a.limite_file_byte = 8 * 1000 * 1000;  // the MOVs fill after some forty frames
    ProcessoVivo p(PELAGORA_EXE, a);
    // The status line is made when it is printed: the first one after the
    // failure names the track, and so does the next.
    ASSERT_TRUE(p.attendi("NOT RECORDING: ")) << p.uscita;
    ASSERT_TRUE(p.attendi_righe(std::count(p.uscita.begin(), p.uscita.end(), '\n') + 2)) << p.uscita;
    p.scrivi("stop\n");
    EXPECT_EQ(p.attendi_fine(), 1) << "signal " << p.segnale_fine << "\n" << p.uscita;

    const std::regex stato(R"(^ *(\d+) s \| CPU .* \| dropped \d+(.*)$)");
    int primo = 0;
    for (const std::string& riga : righe_con(p.uscita, " s | CPU ")) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(riga, m, stato)) << riga;
        const bool guasto = m[2].str().find("NOT RECORDING: ") != std::string::npos;
        if (guasto && primo == 0) primo = std::stoi(m[1]);
        // Once failed, named in every later line, with the system's reason.
        if (primo > 0) {
            EXPECT_TRUE(guasto) << riga;
            EXPECT_NE(riga.find("File too large"), std::string::npos) << riga;
        }
    }
    ASSERT_GT(primo, 0) << p.uscita;
    EXPECT_NE(p.uscita.find("tracks failed during the recording and end early:"), std::string::npos)
        << p.uscita;

    const fs::path dir(cartella);
    EXPECT_TRUE(fs::exists(dir / "RECORDING IN PROGRESS.txt"));
    const std::string rapporto = leggi_file(dir / "rapporto.txt");
    // The report names the cause, not only the close that failed after it.
    EXPECT_NE(rapporto.find(" | ERROR "), std::string::npos) << rapporto;
    EXPECT_NE(rapporto.find("File too large"), std::string::npos) << rapporto;

    const RisultatoProcesso r = casa.esegui({"--ripara", cartella});
    EXPECT_EQ(r.codice, 0) << r.uscita;
    EXPECT_FALSE(fs::exists(dir / "RECORDING IN PROGRESS.txt")) << r.uscita;
    EXPECT_GT(tracce_uguali(dir, due_tracce), 0) << r.uscita;
}

// The recording folder is deleted while the tracks write into it: the files
// go with it though no write fails, so the tracks are named as not recording.
TEST(ConsoleSopravvive, AFolderDeletedDuringTheRecordingIsShown) {
    CasaProva casa;
    const std::string cartella = casa.cartella("deleted");
    AvvioVivo a = avvio(casa, cartella, 0);
    const int porta = porta_libera();
    a.argomenti[7] = std::to_string(porta);  // the console page, for its "/stato"
    ProcessoVivo p(PELAGORA_EXE, a);
    ASSERT_TRUE(p.attendi("   1 s | CPU ")) << p.uscita;
    EXPECT_NE(corpo_di(get(porta, "/stato")).find(",\"errori\":[]}"), std::string::npos);
    fs::remove_all(cartella);
    ASSERT_TRUE(p.attendi("Simulated Input (1) NOT RECORDING: the file is no longer in the folder"))
        << p.uscita;
    ASSERT_TRUE(p.attendi("Simulated Input (2) NOT RECORDING: the file is no longer in the folder"))
        << p.uscita;
    const std::string stato = corpo_di(get(porta, "/stato"));
    EXPECT_NE(stato.find(",\"errori\":[{\"file\":\"Simulated Input (1)\",\"errore\":\"the file is no longer "
                         "in the folder: "),
              std::string::npos)
        << stato;
    p.scrivi("stop\n");
    EXPECT_EQ(p.attendi_fine(), 1) << p.uscita;
    EXPECT_NE(p.uscita.find("No such file or directory"), std::string::npos) << p.uscita;
    EXPECT_NE(p.uscita.find("⚠ registrazione.json not written: "), std::string::npos) << p.uscita;
    EXPECT_NE(p.uscita.find("⚠ rapporto.txt not written: "), std::string::npos) << p.uscita;
}

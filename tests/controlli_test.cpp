// The verdicts of the pre-recording checks, judged on a fake machine whose
// answers each case sets; and the Linux answers on this machine.
#include "checks/controlli.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/disco.h"
#include "support/processo.h"

namespace fs = std::filesystem;
using piattaforma::CartellaSincronizzata;
using piattaforma::EsclusioniAntivirus;
using piattaforma::StatoEsclusioni;

namespace {

// A Windows-like machine that answers nothing: no power plan, no update
// setting, no synced folder, no antivirus list, no free-space answer. The
// drive of a path is its first letter.
SistemaControlli finto() {
    // Each case starts from this machine and replaces only the answers it is about, so a line it
    // does not expect cannot come from the computer running the test.
    SistemaControlli s;
    s.piano_energetico = [] { return std::optional<piattaforma::PianoEnergetico>{}; };
    s.pausa_aggiornamenti = [] { return std::optional<std::string>{}; };
    // A fixed clock makes "paused" and "pause over" depend on the case alone and not on the day of
    // the run.
    s.adesso_utc = [] { return std::string("2026-12-17T19:00:00Z"); };
    s.riavvio_in_sospeso = [] { return false; };
    s.cartelle_sincronizzate = [] { return std::vector<CartellaSincronizzata>{}; };
    // Paths serve as their own keys, with no file system lookup, so the cases may name folders
    // that do not exist.
    s.chiave_cartella = [](const std::string& c) { return c; };
    s.maiuscole_distinte = false;
    // Paths that begin with "/" therefore all share one drive. On the Windows-like cases "C" and
    // "c" must still count as the same drive, which the case with a folder in c:\REC relies on. An
    // empty path gives an empty drive.
    s.disco_di = [](const std::string& p) { return p.substr(0, 1); };
    s.esclusioni_antivirus = [] { return EsclusioniAntivirus{}; };
    // An empty string means success, and nothing is created on disk.
    s.crea_cartella = [](const std::string&) { return std::string{}; };
    // Without an answer the free-space line is left out altogether, so cases about other checks
    // need not list it.
    s.spazio_libero = [](const std::string&) { return std::optional<uint64_t>{}; };
    // An empty reason means sleep can be blocked. That prints a neutral line but adds no finding.
    s.sospensione = [] { return std::string{}; };
    return s;
}

// The four results of one run: its overall level, the findings it collected, the text it printed
// and the error for a folder that could not be made. The findings and the printed text are kept
// apart because neutral lines are printed without being collected.
struct Esecuzione {
    Esito esito = Esito::verde;
    std::vector<Controllo> raccolti;
    std::string uscita;
    std::string errore;
};

FormatoTraccia hd185() { return FormatoTraccia{}; }  // 1080p25, DNxHD 185, 2 channels, WAV

// Runs the folder checks with their output captured. The default of 10 tracks gives the 242 MB/s
// seen in the expected texts.
Esecuzione ambiente(const SistemaControlli& s, const std::string& cartella, int tracce = 10,
                    const FormatoTraccia& f = hd185()) {
    Esecuzione e;
    testing::internal::CaptureStdout();
    e.esito = controlli_ambiente(cartella, tracce, f, &e.raccolti, e.errore, s);
    e.uscita = testing::internal::GetCapturedStdout();
    return e;
}

// The same for the system checks alone, which take no folder and report no error, so errore stays
// empty.
Esecuzione windows(const SistemaControlli& s) {
    Esecuzione e;
    testing::internal::CaptureStdout();
    e.esito = controlli_windows(&e.raccolti, s);
    e.uscita = testing::internal::GetCapturedStdout();
    return e;
}

struct Riga {
    Esito esito;
    std::string testo;
};

// Compares the findings with the expected rows in number, order, level and exact text. The overall
// level must be the worst of the rows, which relies on Esito being ordered green, yellow, red.
// With no rows the expected level is green.
void attese(const Esecuzione& e, const std::vector<Riga>& righe, const std::string& caso) {
    // A different number of findings ends this function before the loop could index past the end.
    // The caller still goes on to its next case.
    ASSERT_EQ(e.raccolti.size(), righe.size()) << caso << "\n" << e.uscita;
    Esito peggiore = Esito::verde;
    for (size_t i = 0; i < righe.size(); ++i) {
        EXPECT_EQ(e.raccolti[i].esito, righe[i].esito) << caso << ": " << e.raccolti[i].testo;
        EXPECT_EQ(e.raccolti[i].testo, righe[i].testo) << caso;
        peggiore = std::max(peggiore, righe[i].esito);
    }
    EXPECT_EQ(e.esito, peggiore) << caso;
}

// With the fake machine as finto leaves it this is the one finding of ambiente, so most expected
// lists begin with it.
const std::string nessuna_sinc = "no synced folder on the recording drive";

}  // namespace

TEST(Controlli, TrackRate) {
    // Video is 185e6 / 8 * 1.02 = 23587500 bytes per second. Audio is 2 channels * 3 bytes * 48000
    // = 288000, counted twice because the WAV repeats what the MOV holds: 576000 more makes
    // 24163500.
    EXPECT_DOUBLE_EQ(flusso_traccia(hd185()), 24163500.0);
    FormatoTraccia f = hd185();
    f.wav = false;
    f.canali_audio = 16;
    f.mbit = 36;
    // Without the WAV the audio counts once: 2304000 for 16 channels, plus 4590000 of video at 36
    // Mbit, 6894000 in all.
    EXPECT_DOUBLE_EQ(flusso_traccia(f), 16 * 3 * 48000 + 36e6 * 0.125 * 1.02);
}

TEST(Controlli, SyncedFolders) {
    const std::string dentro = "the folder is inside OneDrive: choose one outside it";
    const std::string vicino =
        "the OneDrive folder is on the same drive: if it syncs while recording it competes for the drive";
    const std::string synology_vicino =
        "the Synology Drive folder is on the same drive: if it syncs while recording it competes for the "
        "drive";
    // Each synced folder is judged by itself, and its finding comes in the order of the list: red
    // when it contains the recording folder, yellow when it only shares the drive. The green line
    // appears when no folder gave a finding, so it never stands next to the other two.
    const struct {
        const char* caso;
        std::vector<CartellaSincronizzata> sinc;
        bool maiuscole_distinte;
        std::string cartella;
        std::vector<Riga> righe;
    } casi[] = {
        {"inside OneDrive",
         {{"OneDrive", "C:\\Users\\Ana\\OneDrive"}},
         false,
         "c:\\users\\ana\\onedrive\\Show 1",
         {{Esito::rosso, dentro}}},
        {"OneDrive on the same drive",
         {{"OneDrive", "C:\\Users\\Ana\\OneDrive"}},
         false,
         "c:\\REC",
         {{Esito::giallo, vicino}}},
        {"both elsewhere",
         {{"OneDrive", "C:\\Users\\Ana\\OneDrive"}, {"Synology Drive", "e:\\synologydrive"}},
         false,
         "D:\\REC",
         {{Esito::verde, nessuna_sinc}}},
        {"none at all", {}, false, "D:\\REC", {{Esito::verde, nessuna_sinc}}},
        {"inside one, beside the other",
         {{"OneDrive", "D:\\OneDrive"}, {"Synology Drive", "d:\\synologydrive"}},
         false,
         "d:\\synologydrive\\rec",
         {{Esito::giallo, vicino},
          {Esito::rosso, "the folder is inside Synology Drive: choose one outside it"}}},
        {"an empty path contains nothing",
         {{"OneDrive", ""}},
         false,
         "D:\\REC",
         {{Esito::verde, nessuna_sinc}}},
        // Where letter case tells folders apart, /home/ana/onedrive is not
        // inside /home/ana/OneDrive, only on the same drive.
        {"case-sensitive names",
         {{"OneDrive", "/home/ana/OneDrive"}},
         true,
         "/home/ana/onedrive/rec",
         {{Esito::giallo, vicino}}},
        {"Synology beside",
         {{"Synology Drive", "/mnt/SynologyDrive"}},
         true,
         "/srv/rec",
         {{Esito::giallo, synology_vicino}}},
        // Whole path components: a sibling whose name begins the same way
        // is beside the synced folder, not inside it.
        {"OneDrive sibling",
         {{"OneDrive", "/home/a/OneDrive"}},
         true,
         "/home/a/OneDrive2",
         {{Esito::giallo, vicino}}},
        {"OneDrive sibling's subfolder",
         {{"OneDrive", "/home/a/OneDrive"}},
         true,
         "/home/a/OneDrive backup/rec",
         {{Esito::giallo, vicino}}},
        {"OneDrive itself",
         {{"OneDrive", "/home/a/OneDrive"}},
         true,
         "/home/a/OneDrive",
         {{Esito::rosso, dentro}}},
        {"OneDrive path ending in a separator",
         {{"OneDrive", "/home/a/OneDrive/"}},
         true,
         "/home/a/OneDrive/rec",
         {{Esito::rosso, dentro}}},
        {"Windows sibling",
         {{"OneDrive", "C:\\Users\\Ana\\OneDrive"}},
         false,
         "c:\\users\\ana\\onedrive - work\\rec",
         {{Esito::giallo, vicino}}},
    };
    for (const auto& c : casi) {
        SistemaControlli s = finto();
        // Capturing by reference is enough, since the fake machine and the case it refers to both
        // last until the end of the iteration.
        s.cartelle_sincronizzate = [&] { return c.sinc; };
        s.maiuscole_distinte = c.maiuscole_distinte;
        attese(ambiente(s, c.cartella), c.righe, c.caso);
    }
}

// A setting the machine does not answer for gives no line at all, neither green nor yellow. A plan
// is green by its identifier or by its name, both in any letter case: "Mio piano" passes through
// its identifier, "Massime PRESTAZIONI" through its name, since "x" identifies nothing.
TEST(Controlli, PowerPlanUpdatesAndRestart) {
    using Piano = std::optional<piattaforma::PianoEnergetico>;
    const std::string consiglio = " — High performance recommended";
    const struct {
        const char* caso;
        Piano piano;
        // Three different answers: no value means there is no such setting and no line, an empty
        // string means updates are not paused, and a time is compared with the fake clock. The
        // "pause over" case ends one second before that clock and is treated like no pause. A
        // pause still running is printed with its date and without the time.
        std::optional<std::string> pausa;
        bool riavvio;
        std::vector<Riga> righe;
    } casi[] = {
        {"nothing answered", std::nullopt, std::nullopt, false, {}},
        {"governor performance",
         piattaforma::PianoEnergetico{"", "performance"},
         std::nullopt,
         false,
         {{Esito::verde, "power plan: performance"}}},
        {"governor powersave",
         piattaforma::PianoEnergetico{"", "powersave"},
         std::nullopt,
         false,
         {{Esito::giallo, "power plan: powersave" + consiglio}}},
        {"Balanced",
         piattaforma::PianoEnergetico{"381b4222-f694-41f0-9685-ff5bb260df2e", "Balanced"},
         std::nullopt,
         false,
         {{Esito::giallo, "power plan: Balanced" + consiglio}}},
        {"High performance by identifier",
         piattaforma::PianoEnergetico{"8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C", "Mio piano"},
         std::nullopt,
         false,
         {{Esito::verde, "power plan: Mio piano"}}},
        {"Ultimate by identifier",
         piattaforma::PianoEnergetico{"e9a42b02-d5df-448d-aa00-03f14749eb61", "Ultimate"},
         std::nullopt,
         false,
         {{Esito::verde, "power plan: Ultimate"}}},
        {"Italian name",
         piattaforma::PianoEnergetico{"x", "Massime PRESTAZIONI"},
         std::nullopt,
         false,
         {{Esito::verde, "power plan: Massime PRESTAZIONI"}}},
        {"updates paused",
         std::nullopt,
         "2030-01-01T00:00:00Z",
         false,
         {{Esito::verde, "Windows Update paused until 2030-01-01"}}},
        {"pause over",
         std::nullopt,
         "2026-12-17T18:59:59Z",
         false,
         {{Esito::giallo,
           "Windows Update active: it may download while recording — Settings › Windows Update › Pause "
           "updates"}}},
        {"no pause",
         std::nullopt,
         "",
         false,
         {{Esito::giallo,
           "Windows Update active: it may download while recording — Settings › Windows Update › Pause "
           "updates"}}},
        {"restart pending",
         std::nullopt,
         std::nullopt,
         true,
         {{Esito::giallo, "a restart is pending for updates: better do it first"}}},
    };
    for (const auto& c : casi) {
        SistemaControlli s = finto();
        s.piano_energetico = [&] { return c.piano; };
        s.pausa_aggiornamenti = [&] { return c.pausa; };
        s.riavvio_in_sospeso = [&] { return c.riavvio; };
        // Each case sets a single answer, so it expects at most one finding, and the first case
        // expects an empty list with a green result.
        attese(windows(s), c.righe, c.caso);
    }
}

// The expected times come from 95% of the free space divided by the total rate, cut down to whole
// minutes. For 1000 GB and 10 tracks: 950e9 / 241635000 = 3931 s, that is 65 minutes, "1 h 05
// min". The full space would give 68 minutes.
TEST(Controlli, FreeSpace) {
    // The last two cases sit on either side of the red limit: 95% of 45785000000 lasts 1800.06 s,
    // and of 45783000000 1799.98 s. Both print as 46 GB, so only the time and the level tell them
    // apart.
    const struct {
        uint64_t libero;
        int tracce;
        Riga riga;
    } casi[] = {
        {1000000000000ull,
         10,
         {Esito::giallo, "free space 1000 GB: 10 tracks, 242 MB/s in all, fit for 1 h 05 min"}},
        {100000000000ull, 10, {Esito::rosso, "free space 100 GB: 10 tracks, 242 MB/s in all, fit for 0 h 06 min"}},
        {3000000000000ull,
         10,
         {Esito::verde, "free space 3000 GB: 10 tracks, 242 MB/s in all, fit for 3 h 16 min"}},
        // 0.5 h and 2 h are the limits: 1 track at 24.1635 MB/s.
        {45785000000ull, 1, {Esito::giallo, "free space 46 GB: 1 tracks, 24 MB/s in all, fit for 0 h 30 min"}},
        {45783000000ull, 1, {Esito::rosso, "free space 46 GB: 1 tracks, 24 MB/s in all, fit for 0 h 29 min"}},
    };
    for (const auto& c : casi) {
        SistemaControlli s = finto();
        s.spazio_libero = [&](const std::string&) { return std::optional<uint64_t>{c.libero}; };
        // The synced-folder finding comes before the free-space one. The expected text doubles as
        // the name of the case.
        attese(ambiente(s, "D:\\REC", c.tracce), {{Esito::verde, nessuna_sinc}, c.riga}, c.riga.testo);
    }
}

// An exclusion counts when it is the recording folder or one of its parents, compared by whole
// path components and without regard to letter case. So "d:\rec\show" does not cover "d:\rec\show
// 1", while "D:\" covers everything on that drive.
TEST(Controlli, AntivirusExclusions) {
    const struct {
        const char* caso;
        EsclusioniAntivirus esclusioni;
        std::vector<Riga> righe;
        // An unreadable list gives a printed note and no finding, so the rows alone could not tell
        // it from a platform that has no list. This column says whether the note is expected.
        bool riga_amministratore;
    } casi[] = {
        {"no list on this platform", {StatoEsclusioni::non_previste, {}}, {}, false},
        {"unreadable", {StatoEsclusioni::illeggibili, {}}, {}, true},
        {"covered in any letter case",
         {StatoEsclusioni::lette, {"C:\\Temp", "D:\\REC"}},
         {{Esito::verde, "folder excluded from antivirus scanning"}},
         false},
        {"a subfolder does not cover its parent",
         {StatoEsclusioni::lette, {"d:\\rec\\show 1\\sub"}},
         {{Esito::giallo, "folder not excluded from antivirus scanning: Defender reads every file written"}},
         false},
        {"a sibling does not cover the folder",
         {StatoEsclusioni::lette, {"d:\\rec\\show"}},
         {{Esito::giallo, "folder not excluded from antivirus scanning: Defender reads every file written"}},
         false},
        {"a whole drive covers it",
         {StatoEsclusioni::lette, {"D:\\"}},
         {{Esito::verde, "folder excluded from antivirus scanning"}},
         false},
    };
    for (const auto& c : casi) {
        SistemaControlli s = finto();
        s.esclusioni_antivirus = [&] { return c.esclusioni; };
        // The synced-folder check comes before the antivirus one and has nothing to report here,
        // so each case lists only what follows it.
        std::vector<Riga> righe{{Esito::verde, nessuna_sinc}};
        righe.insert(righe.end(), c.righe.begin(), c.righe.end());
        const Esecuzione e = ambiente(s, "d:\\rec\\show 1");
        attese(e, righe, c.caso);
        // Comparing the search result with the expected flag checks both directions: the note is
        // there for the unreadable list and absent in the other cases.
        EXPECT_EQ(e.uscita.find("  [  --  ] antivirus exclusion: readable only by an administrator, check it "
                                "manually\n") != std::string::npos,
                  c.riga_amministratore)
            << c.caso;
    }
}

// Compares the whole output, so it fixes the order of the lines, the padding of the labels and the
// absence of any line for checks without an answer. The cases above look at the findings and would
// not notice a changed layout.
TEST(Controlli, PrintedLines) {
    SistemaControlli s = finto();
    s.piano_energetico = [] { return std::optional<piattaforma::PianoEnergetico>({"", "powersave"}); };
    s.spazio_libero = [](const std::string&) { return std::optional<uint64_t>{100000000000ull}; };
    const Esecuzione e = ambiente(s, "D:\\REC");
    EXPECT_EQ(e.uscita,
              "Pre-REC checks: 10 tracks in D:\\REC\n"
              "  [YELLOW] power plan: powersave — High performance recommended\n"
              "  [GREEN ] no synced folder on the recording drive\n"
              "  [  --  ] sleep: blocked by the program while recording\n"
              "  [RED   ] free space 100 GB: 10 tracks, 242 MB/s in all, fit for 0 h 06 min\n");
    // The overall level is that of the worst line, here the free space, and not of the last or the
    // first one.
    EXPECT_EQ(e.esito, Esito::rosso);
    // A red verdict is not an error: the text stays empty as long as the folder could be created.
    EXPECT_TRUE(e.errore.empty());
}

// The sleep line says what is true: where no inhibitor can be taken (no
// logind, as in a container) it is a warning with the reason, never the
// claim that the program blocks sleep.
TEST(Controlli, SleepLine) {
    // The reason is passed through unchanged into the line in brackets, so any text would do here.
    const std::string senza_bus = "Failed to connect to bus: No such file or directory";
    const struct {
        const char* caso;
        std::string motivo;
        std::string riga;
        // The "--" line is printed but not collected. When sleep cannot be blocked the line
        // becomes a yellow finding, which also makes the overall result yellow.
        std::vector<Riga> righe;
    } casi[] = {
        {"inhibitor taken",
         "",
         "  [  --  ] sleep: blocked by the program while recording\n",
         {{Esito::verde, nessuna_sinc}}},
        {"no system bus",
         senza_bus,
         "  [YELLOW] sleep: cannot be blocked here (" + senza_bus +
             ") — set the power settings so that the computer never sleeps while recording\n",
         {{Esito::verde, nessuna_sinc},
          {Esito::giallo,
           "sleep: cannot be blocked here (" + senza_bus +
               ") — set the power settings so that the computer never sleeps while recording"}}},
    };
    for (const auto& c : casi) {
        SistemaControlli s = finto();
        s.sospensione = [&] { return c.motivo; };
        const Esecuzione e = ambiente(s, "D:\\REC");
        attese(e, c.righe, c.caso);
        EXPECT_NE(e.uscita.find(c.riga), std::string::npos) << c.caso << "\n" << e.uscita;
        // The claim must be printed exactly when there is no reason against it. The warning says
        // "cannot be blocked here", so it does not match this search.
        EXPECT_EQ(e.uscita.find("blocked by the program") != std::string::npos, c.motivo.empty()) << c.caso;
    }
}

TEST(Controlli, FolderThatCannotBeCreated) {
    SistemaControlli s = finto();
    s.crea_cartella = [](const std::string&) { return std::string("Permission denied"); };
    // Records whether free space was asked for. Once the folder has failed the checks must stop
    // there, because a figure for a folder that does not exist would mean nothing.
    bool chiesto = false;
    s.spazio_libero = [&](const std::string&) {
        chiesto = true;
        return std::optional<uint64_t>{1};
    };
    const Esecuzione e = ambiente(s, "D:\\REC");
    EXPECT_EQ(e.esito, Esito::rosso);
    // The message joins the path, the name of the failed operation and the reason given by the
    // system.
    EXPECT_EQ(e.errore, "cannot create the folder D:\\REC: create_directories: Permission denied");
    EXPECT_FALSE(chiesto);
}

// Each thread's findings go to its own collector, and a collector is
// uninstalled when the checks return.
TEST(Controlli, CollectorPerThread) {
    // The lambda keeps just the pointer to the name. That holds because the callers pass string
    // literals, which last as long as the program.
    const auto macchina = [](const char* piano) {
        SistemaControlli s = finto();
        s.piano_energetico = [piano] { return std::optional<piattaforma::PianoEnergetico>({"", piano}); };
        return s;
    };
    const SistemaControlli a = macchina("performance"), b = macchina("powersave");
    // Each vector is touched by one thread alone until the joins, so neither needs a lock. What
    // the test looks for is a finding that lands in the other thread's vector.
    std::vector<Controllo> ra, rb;
    // Captured output belongs to the whole process, so the capture starts before the threads and
    // ends after both have finished.
    testing::internal::CaptureStdout();
    std::thread ta([&] {
        // Each run here gives two findings, the power plan and the synced folder, so 200 runs make
        // 400. The other thread gives one per run, 200 in all. A finding lost or sent astray
        // changes these counts.
        for (int i = 0; i < 200; ++i) {
            std::string errore;
            controlli_ambiente("D:\\A", 1, hd185(), &ra, errore, a);
        }
    });
    std::thread tb([&] {
        for (int i = 0; i < 200; ++i) controlli_windows(&rb, b);
    });
    ta.join();
    tb.join();
    // A collector is uninstalled when its checks return: a later line reaches none.
    std::vector<Controllo> esterna;
    controlli_windows(&esterna, b);
    Esito r = Esito::verde;
    // Reported on the same thread right after the checks returned. If their collector were still
    // installed, esterna would hold two findings and not one.
    segnala(r, Esito::giallo, "after the run");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ra.size(), 400u);
    ASSERT_EQ(rb.size(), 200u);
    // Within one thread the two findings of a run stay next to each other, so even positions hold
    // the power plan and odd ones the synced folder.
    for (size_t i = 0; i < ra.size(); i += 2) {
        EXPECT_EQ(ra[i].testo, "power plan: performance");
        EXPECT_EQ(ra[i + 1].testo, nessuna_sinc);
    }
    for (const Controllo& c : rb) EXPECT_EQ(c.testo, "power plan: powersave — High performance recommended");
    ASSERT_EQ(esterna.size(), 1u);
}

// The printed labels are padded to six characters so that the texts after the brackets line up.
// The last check is for the separate word form, which is Italian and has no padding.
TEST(Controlli, Labels) {
    EXPECT_STREQ(etichetta_esito(Esito::verde), "GREEN ");
    EXPECT_STREQ(etichetta_esito(Esito::giallo), "YELLOW");
    EXPECT_STREQ(etichetta_esito(Esito::rosso), "RED   ");
    EXPECT_STREQ(parola_esito(Esito::giallo), "giallo");
}

// The Linux answers, on this machine.
TEST(ControlliLinux, FolderKeyDriveAndSyncedFolders) {
    CartellaTemporanea t;
    // The temporary folder may itself lie behind a symbolic link. Made canonical here, it can be
    // compared with the resolved paths the platform functions return.
    const fs::path base = fs::canonical(t.percorso);
    fs::create_directories(base / "vero" / "rec");
    fs::create_symlink(base / "vero", base / "collegamento");
    // The link is resolved although the last component does not exist yet, as with a recording
    // folder still to be created.
    EXPECT_EQ(piattaforma::chiave_cartella((base / "collegamento" / "rec" / "nuova").string()),
              (base / "vero" / "rec" / "nuova").string());
    // Joining an empty component adds a trailing separator, which the key must drop so that both
    // spellings of a folder compare equal.
    EXPECT_EQ(piattaforma::chiave_cartella((base / "vero" / "rec" / "").string()),
              (base / "vero" / "rec").string());
    // A path that does not exist gets the drive of the part that does. This first check keeps the
    // next one from passing on two empty answers.
    EXPECT_FALSE(piattaforma::disco_di((base / "non" / "esiste").string()).empty());
    EXPECT_EQ(piattaforma::disco_di((base / "non" / "esiste").string()),
              piattaforma::disco_di(base.string()));
    // /proc is a file system of its own, so a function that gave the same answer for every path
    // would fail here.
    EXPECT_NE(piattaforma::disco_di(base.string()), piattaforma::disco_di("/proc"));
    ASSERT_TRUE(piattaforma::spazio_libero(base).has_value());
    EXPECT_GT(*piattaforma::spazio_libero(base), 0u);
    // Unlike the drive, free space has no answer for a missing folder, so the folder has to be
    // created before this is asked.
    EXPECT_FALSE(piattaforma::spazio_libero(base / "non" / "esiste").has_value());
    // On Linux these two checks have nothing to ask, and the real run below relies on that when it
    // expects no line about them.
    EXPECT_FALSE(piattaforma::pausa_aggiornamenti().has_value());
    EXPECT_EQ(piattaforma::esclusioni_antivirus().stato, StatoEsclusioni::non_previste);

    // OneDrive from its variable, Synology Drive in the home folder.
    fs::create_directories(base / "SynologyDrive");
    const char* casa = getenv("HOME");
    // The text is copied because setenv may invalidate the pointer getenv returned. After that the
    // pointer only tells whether the variable was set.
    const std::string casa_prima = casa ? casa : "";
    setenv("HOME", base.c_str(), 1);
    // The variable points at the link, and the result below must be the folder behind it, since a
    // recording folder's key is resolved in the same way.
    setenv("OneDrive", (base / "collegamento").c_str(), 1);
    const auto sinc = piattaforma::cartelle_sincronizzate();
    // HOME is put back before the first assertion: a failed ASSERT leaves the test at once, and
    // later tests would then run with a home folder that has been deleted.
    unsetenv("OneDrive");
    if (casa)
        setenv("HOME", casa_prima.c_str(), 1);
    else
        unsetenv("HOME");
    ASSERT_GE(sinc.size(), 2u);
    EXPECT_EQ(sinc[0].nome, "OneDrive");
    EXPECT_EQ(sinc[0].percorso, (base / "vero").string());
    EXPECT_EQ(sinc[1].nome, "Synology Drive");
    EXPECT_EQ(sinc[1].percorso, (base / "SynologyDrive").string());
}

// The real machine, whole: the folder is created and every line is there.
TEST(ControlliLinux, RealRunCreatesTheFolder) {
    CartellaTemporanea t;
    // Neither "a" nor "b" exists, so the missing parent has to be created as well.
    const std::string cartella = (fs::path(t.percorso) / "a" / "b").string();
    std::vector<Controllo> raccolti;
    std::string errore;
    testing::internal::CaptureStdout();
    // Without the last argument the checks ask the real machine. Levels and figures differ from
    // one computer to the next, so what follows looks only at fixed parts of the text and at how
    // the levels agree.
    const Esito e = controlli_ambiente(cartella, 2, hd185(), &raccolti, errore);
    const std::string uscita = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(errore.empty()) << errore;
    EXPECT_TRUE(fs::is_directory(cartella));
    EXPECT_NE(uscita.find("Pre-REC checks: 2 tracks in " + cartella + "\n"), std::string::npos);
    EXPECT_NE(uscita.find("] free space "), std::string::npos) << uscita;
    EXPECT_EQ(uscita.find("Windows Update"), std::string::npos);
    EXPECT_EQ(uscita.find("antivirus"), std::string::npos);
    ASSERT_FALSE(raccolti.empty());
    Esito peggiore = Esito::verde;
    for (const Controllo& c : raccolti) peggiore = std::max(peggiore, c.esito);
    // Whatever this machine answers, the overall level must be the worst one collected.
    EXPECT_EQ(e, peggiore);

    // Under a plain file no folder can be made.
    const fs::path file = fs::path(t.percorso) / "file";
    std::ofstream(file) << "x";
    testing::internal::CaptureStdout();
    // A null collector is allowed: the level and the error still come back, and nothing is
    // collected.
    const Esito e2 = controlli_ambiente((file / "rec").string(), 2, hd185(), nullptr, errore);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e2, Esito::rosso);
    EXPECT_NE(errore.find("create_directories: Not a directory"), std::string::npos) << errore;
}

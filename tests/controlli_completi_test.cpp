// The verdicts of the drive and CPU tests, and the whole check on a folder
// whose drive refuses the test files (run in-process with short tests).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "checks/prove.h"
#include "support/processo.h"

namespace fs = std::filesystem;

// Each limit belongs to the worse level: a lag of 0.39 s is green and 0.4 s yellow, 0.99 s is
// yellow and 1.0 s red.
TEST(ControlliCompleti, DriveVerdicts) {
    const struct {
        double ritardo_s;
        Esito esito;
    } casi[] = {{0, Esito::verde},     {0.39, Esito::verde}, {0.4, Esito::giallo},
                {0.99, Esito::giallo}, {1.0, Esito::rosso},  {5e7, Esito::rosso}};
    for (const auto& c : casi) {
        // Volume, duration and slowest write stay the same in every case, so the lag alone moves
        // the level. They also pin the rounding: 2350000000 bytes print as 2.4 GB, 60.2 s as 60
        // and 12.4 ms as 12.
        MisuraDisco m;
        m.ritardo_max_s = c.ritardo_s;
        m.byte = 2350000000;
        m.secondi = 60.2;
        m.scrittura_max_ms = 12.4;
        const Verdetto v = verdetto_disco(m);
        EXPECT_EQ(v.livello, c.esito) << c.ritardo_s;
        // Searching backwards from position 0 can match only at the start, so this is a "starts
        // with" test.
        EXPECT_EQ(v.testo.rfind("drive: 2.4 GB in 60 s, maximum lag ", 0), 0u) << v.testo;
        EXPECT_NE(v.testo.find(", slowest write 12 ms"), std::string::npos) << v.testo;
    }
    MisuraDisco m;
    m.ritardo_max_s = 0.39;
    EXPECT_EQ(verdetto_disco(m).testo, "drive: 0.0 GB in 0 s, maximum lag 390 ms, slowest write 0 ms");
    // A lag of 1e8 s is reported as a refusal, with no figures in the text, while 5e7 s above
    // still gets the ordinary red line.
    m.ritardo_max_s = 1e8;
    EXPECT_EQ(verdetto_disco(m).testo, "drive: writing to the folder fails");
    EXPECT_EQ(verdetto_disco(m).livello, Esito::rosso);

    // 300 / 241.635 is 1.24, printed as 1.2 and under the 1.3 that green needs. Exactly 1.3 times
    // the rate is already green.
    const Verdetto lento = verdetto_velocita(300e6, 241.635e6);
    EXPECT_EQ(lento.testo, "drive at full speed: 300 MB/s, 1.2 times the required rate");
    EXPECT_EQ(lento.livello, Esito::giallo);
    EXPECT_EQ(verdetto_velocita(241.635e6 * 1.3, 241.635e6).livello, Esito::verde);
}

// Under 1.0 times real time is red, from 1.0 yellow, from 1.3 green. The high-gain flag softens
// red to yellow but leaves the "too slow" text as it is, so level and text have to be checked
// separately.
TEST(ControlliCompleti, CpuVerdicts) {
    const std::string margine = " — below the 30% margin", lento = " — too slow: it would drop frames";
    const struct {
        double volte;
        bool alto_guadagno;
        Esito esito;
        std::string suffisso;
    } casi[] = {
        {1.29, false, Esito::giallo, margine}, {1.29, true, Esito::giallo, margine},
        {0.9, false, Esito::rosso, lento},     {0.9, true, Esito::giallo, lento},
        {1.0, false, Esito::giallo, margine},  {1.3, false, Esito::verde, ""},
    };
    for (const auto& c : casi) {
        const Verdetto v = verdetto_cpu("clean image", 322.5, c.volte, c.alto_guadagno);
        EXPECT_EQ(v.livello, c.esito) << c.volte << " " << c.alto_guadagno;
        // 322.5 lies halfway between two integers, and the expected 322 is what printf's %.0f
        // gives, a tie going to the even number. Rounding half up would print 323.
        char atteso[160];
        std::snprintf(atteso, sizeof atteso,
                      "CPU, clean image: 322 frames per second in total, %.2f times real time%s", c.volte,
                      c.suffisso.c_str());
        EXPECT_EQ(v.testo, atteso);
    }
}

namespace {

// Reads until end of file or an error. A pipe reports end of file only once every copy of its
// write end is closed, so the caller closes its own copy first.
std::string leggi_tutto(int fd) {
    std::string letto;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) letto.append(buf, static_cast<size_t>(n));
    return letto;
}

// The whole check on a drive that takes no byte more (a child whose files
// may not grow: root ignores permissions, not this limit); its output and
// its result.
std::pair<std::string, int> su_disco_pieno(const std::string& cartella) {
    int tubo[2];
    // With no pipe the result is empty text and code 0, which the caller's check for code 2 turns
    // into a failure.
    if (pipe(tubo) != 0) return {};
    // Text still buffered here would be copied into the child by fork and printed again into the
    // pipe.
    std::fflush(stdout);
    const pid_t figlio = fork();
    if (figlio == 0) {
        close(tubo[0]);
        dup2(tubo[1], 1);
        close(tubo[1]);
        // By default SIGXFSZ kills a process that writes past its file size limit. Ignored, it
        // lets the write fail with EFBIG, whose text is the "File too large" the test looks for.
        std::signal(SIGXFSZ, SIG_IGN);
        // With a limit of 0 a file can still be created but takes no byte. Pipes are not subject
        // to it, so the child's output still gets through.
        const rlimit r{0, 0};
        setrlimit(RLIMIT_FSIZE, &r);
        const Esito e = controlli_completi(cartella, 1, FormatoTraccia{}, 1, TempiControlli{1, 0.3});
        // _exit does not flush stdio, so this has to come first. _exit also skips the exit
        // handlers and destructors inherited from the test process, among them the one of the
        // caller's temporary folder.
        std::fflush(stdout);
        _exit(static_cast<int>(e));
    }
    // While the parent holds this write end open, leggi_tutto would never see end of file.
    close(tubo[1]);
    // Read before waiting: a child with more output than the pipe holds would block on its write,
    // and waitpid would then never return.
    std::string uscita = leggi_tutto(tubo[0]);
    close(tubo[0]);
    int stato = 0;
    waitpid(figlio, &stato, 0);
    // The child's exit code is the numeric value of its Esito. A child killed by a signal gives
    // -1, so a crash cannot pass for a verdict.
    return {uscita, WIFEXITED(stato) ? WEXITSTATUS(stato) : -1};
}

}  // namespace

// The drive refuses the test's writes: the failure line with its reason, no
// full-speed line, and a red result; the test folder is gone.
TEST(ControlliCompleti, RefusedDriveIsRed) {
    CartellaTemporanea t;
    // Code 2 below is red. The 31 MB/s in the announcement is one track's 24.1635 MB/s plus 30%,
    // 31.4 before rounding.
    const auto [uscita, codice] = su_disco_pieno(t.percorso);
    EXPECT_EQ(codice, 2) << uscita;
    EXPECT_NE(
        uscita.find("  ...  drive: 1 files at 31 MB/s in total, i.e. the required rate plus 30%, for 1 s\n"),
        std::string::npos)
        << uscita;
    EXPECT_NE(uscita.find("  [RED   ] drive: writing to the folder fails\n"
                          "  [  --  ] disk test 1.bin: write: File too large\n"),
              std::string::npos)
        << uscita;
    EXPECT_EQ(uscita.find("drive at full speed"), std::string::npos) << uscita;
    EXPECT_EQ(uscita.find("NVMe"), std::string::npos) << uscita;
    EXPECT_NE(
        uscita.find("  ...  CPU: 1 simultaneous DNxHD 185 encodes at 1920x1080 for 0.3 s, clean image\n"),
        std::string::npos)
        << uscita;
    EXPECT_NE(uscita.find("] CPU, camera with high gain: "), std::string::npos) << uscita;
    // The expected last line is 15 characters long. On shorter output size() - 15 would wrap
    // around and substr would throw.
    ASSERT_GE(uscita.size(), 15u);
    EXPECT_EQ(uscita.substr(uscita.size() - 15), "Result: RED   \n");
    EXPECT_TRUE(fs::is_empty(t.percorso));
}

// The operator's own "disk test" folder, and a file named like a test file,
// come through the check untouched; the check works in a folder of its own
// and removes only that.
TEST(ControlliCompleti, OperatorFilesAreKept) {
    CartellaTemporanea t;
    const fs::path base(t.percorso);
    // The same file name is planted both inside "disk test" and beside it, so a check that wrote
    // to either place would overwrite one of the texts compared below.
    fs::create_directories(base / "disk test");
    std::ofstream(base / "disk test" / "disk test 1.bin") << "take 1";
    std::ofstream(base / "disk test" / "notes.txt") << "mic 3 crackles";
    std::ofstream(base / "disk test 1.bin") << "take 2";
    testing::internal::CaptureStdout();
    controlli_completi(t.percorso, 1, FormatoTraccia{}, 1, TempiControlli{1, 0.3});
    const std::string uscita = testing::internal::GetCapturedStdout();
    EXPECT_EQ(uscita.find("writing to the folder fails"), std::string::npos) << uscita;
    EXPECT_NE(uscita.find("] drive at full speed: "), std::string::npos) << uscita;
    EXPECT_EQ(uscita.find("⚠"), std::string::npos) << uscita;

    const auto leggi = [](const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(leggi(base / "disk test" / "disk test 1.bin"), "take 1");
    EXPECT_EQ(leggi(base / "disk test" / "notes.txt"), "mic 3 crackles");
    EXPECT_EQ(leggi(base / "disk test 1.bin"), "take 2");
    // The directory iterator gives no fixed order, hence the sort. Comparing the whole list also
    // shows that the check's own folder is gone.
    std::vector<std::string> nomi;
    for (const auto& v : fs::directory_iterator(base)) nomi.push_back(v.path().filename().string());
    std::sort(nomi.begin(), nomi.end());
    EXPECT_EQ(nomi, (std::vector<std::string>{"disk test", "disk test 1.bin"}));
}

// An encoder that cannot be opened does no work and says why.
TEST(ControlliCompleti, EncoderThatCannotOpen) {
    FormatoTraccia f;
    f.larghezza = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(prova_codifica(1, f, 0.2, 2), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("  encoder: "), std::string::npos);
}

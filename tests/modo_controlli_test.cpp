// "--controlli" run as the operator runs it: every section, the result line,
// the exit code, and nothing left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/processo.h"

namespace fs = std::filesystem;

namespace {

struct Esecuzione {
    CartellaTemporanea casa;
    RisultatoProcesso esegui(const std::vector<std::string>& args) {
        return esegui_processo(PELAGORA_EXE, args, {{"HOME", casa.percorso}, {"USERPROFILE", ""}}, {}, 180);
    }
};

int livello(const std::string& etichetta) {
    if (etichetta == "GREEN ") return 0;
    if (etichetta == "YELLOW") return 1;
    if (etichetta == "RED   ") return 2;
    return -1;
}

}  // namespace

TEST(ModoControlli, RefusedBeforeMeasuring) {
    Esecuzione e;
    const fs::path file = fs::path(e.casa.percorso) / "file";
    std::ofstream(file) << "x";
    const struct {
        std::vector<std::string> args;
        std::string riga;
    } casi[] = {
        {{"--controlli"}, "--cartella missing: the checks measure its drive\n"},
        {{"--controlli", "--tracce", "0", "--cartella", e.casa.percorso},
         "the checks need between 1 and 1000 tracks, not 0\n"},
        {{"--controlli", "--secondi-disco", "0", "--cartella", e.casa.percorso},
         "--secondi-disco: 1 to 86400 seconds\n"},
        {{"--controlli", "--cartella", (file / "rec").string()},
         "cannot create the folder " + (file / "rec").string() + ": create_directories: Not a directory\n"},
    };
    for (const auto& c : casi) {
        const auto r = e.esegui(c.args);
        EXPECT_EQ(r.codice, 2) << r.uscita;
        EXPECT_NE(r.uscita.find(c.riga), std::string::npos) << r.uscita;
        EXPECT_EQ(r.uscita.find("Result: "), std::string::npos) << r.uscita;
    }
}

TEST(ModoControlli, RealRunOnThisMachine) {
    Esecuzione e;
    const fs::path cartella = fs::path(e.casa.percorso) / "show" / "rec";
    const auto r =
        e.esegui({"--controlli", "--cartella", cartella.string(), "--tracce", "2", "--secondi-disco", "3"});
    const std::string& u = r.uscita;
    const std::vector<std::string> sezioni = {
        "Pre-REC checks: 2 tracks in " + cartella.string() + "\n",
        "] sleep: ",  // blocked, or why it cannot be here
        "] free space ",
        "  ...  drive: 2 files at 63 MB/s in total, i.e. the required rate plus 30%, for 3 s\n",
        "] drive: ",
        "  ...  CPU: 2 simultaneous DNxHD 185 encodes at 1920x1080 for 10 s, clean image\n",
        "] CPU, clean image: ",
        "  ...  CPU: 2 simultaneous DNxHD 185 encodes at 1920x1080 for 10 s, camera with high gain\n",
        "] CPU, camera with high gain: ",
        "Result: ",
    };
    size_t dove = 0;
    for (const std::string& s : sezioni) {
        const size_t p = u.find(s, dove);
        ASSERT_NE(p, std::string::npos) << "missing in order: " << s << "\n" << u;
        dove = p + s.size();
    }
    // A drive with little room left fails the writing instead of measuring
    // its speed: either is a whole answer.
    EXPECT_TRUE(u.find("] drive at full speed: ") != std::string::npos ||
                u.find("] drive: writing to the folder fails\n") != std::string::npos)
        << u;
    // The result is the worst verdict printed, and the exit code is its level.
    int peggiore = 0;
    const std::regex verdetto(R"(\n  \[(GREEN |YELLOW|RED   )\] )");
    for (auto it = std::sregex_iterator(u.begin(), u.end(), verdetto); it != std::sregex_iterator(); ++it)
        peggiore = std::max(peggiore, livello((*it)[1].str()));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(u, m, std::regex(R"(Result: (GREEN |YELLOW|RED   )\n$)"))) << u;
    EXPECT_EQ(livello(m[1].str()), peggiore) << u;
    EXPECT_EQ(r.codice, peggiore) << u;
    // Ten seconds are ample for the encoders to deliver frames, however loaded the machine.
    ASSERT_TRUE(std::regex_search(u, m, std::regex(R"(CPU, clean image: (\d+) frames per second)"))) << u;
    EXPECT_GT(std::stoi(m[1].str()), 0) << u;
    EXPECT_TRUE(fs::is_directory(cartella));
    EXPECT_FALSE(fs::exists(cartella / "disk test"));
    std::cout << u;  // the figures of this machine
}

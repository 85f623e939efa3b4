// The real program, run as the operator runs it: exit codes, messages, log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/processo.h"

namespace fs = std::filesystem;

namespace {

struct Esecuzione {
    // A fresh home for each case. HOME points here when the program runs, so its logs can be
    // counted without meeting those of another run.
    CartellaTemporanea casa;
    RisultatoProcesso esegui(const std::vector<std::string>& args, const std::string& ingresso = {}) {
        return esegui_processo(PELAGORA_EXE, args, {{"HOME", casa.percorso}, {"USERPROFILE", ""}}, ingresso);
    }
    fs::path logs() const { return fs::path(casa.percorso) / "Pelagora" / "logs"; }
};

std::vector<fs::path> registri(const fs::path& cartella) {
    std::vector<fs::path> r;
    for (const auto& e : fs::directory_iterator(cartella))
        if (e.path().extension() == ".log") r.push_back(e.path());
    // A directory is read in no defined order. The names begin with the date and time, so sorting
    // them by text puts the oldest first.
    std::sort(r.begin(), r.end());
    return r;
}

}  // namespace

TEST(RigaComando, ValidationExitsBeforeAnyDevice) {
    Esecuzione e;
    // In the third case --browser is refused before --elenco is acted on. In the last one the
    // codec line is just a notice and the program carries on; the 3 audio channels are what end it
    // with code 2.
    const struct { std::vector<std::string> args; int codice; std::string riga; } casi[] = {
        {{"--modo", "1080P25"}, 2, "unsupported mode: 1080P25\n"},
        {{"--audio", "4"}, 2, "--audio: 2, 8 or 16, never less than 2\n"},
        {{"--browser", "--elenco"}, 2, "unknown option: --browser\n"},
        {{"--modo", "2160p25", "--mbit", "120", "--audio", "3"}, 2,
         "2160p25: 120 is not a codec of this format, using DNxHR SQ\n"},
    };
    for (const auto& c : casi) {
        const auto r = e.esegui(c.args);
        EXPECT_EQ(r.codice, c.codice) << r.uscita;
        EXPECT_NE(r.uscita.find(c.riga), std::string::npos) << r.uscita;
    }
}

TEST(RigaComando, EveryRunLeavesAStampedLog) {
    Esecuzione e;
    // A wrong option is the quickest complete run: the program opens its log, reports the error
    // and ends, with no device needed.
    const auto r = e.esegui({"--audio", "4"});
    EXPECT_EQ(r.codice, 2);
    EXPECT_NE(r.uscita.find("Session log started "), std::string::npos);
    const auto l = registri(e.logs());
    // ASSERT, because l[0] is read just below and an empty list has no first element.
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(std::regex_match(l[0].filename().string(),
                                 std::regex(R"(Pelagora \d{4}-\d\d-\d\d \d\d-\d\d-\d\d \d+\.log)")));
    std::ifstream f(l[0]);
    std::string riga1, riga2;
    std::getline(f, riga1);
    std::getline(f, riga2);
    EXPECT_TRUE(std::regex_match(riga1, std::regex(R"(\d\d:\d\d:\d\d\.\d{3}  Session log started .*)"))) << riga1;
    // The last line printed before exit reaches the log too.
    EXPECT_TRUE(std::regex_match(riga2, std::regex(R"(\d\d:\d\d:\d\d\.\d{3}  --audio: 2, 8 or 16, never less than 2)")))
        << riga2;
}

TEST(RigaComando, LogRetentionKeepsNineOldOnes) {
    Esecuzione e;
    fs::create_directories(e.logs());
    // Twelve old logs, from the 10th to the 21st. Nine of them stay and this run adds its own,
    // making ten, so the 10th, 11th and 12th go and the 13th becomes the oldest.
    for (int i = 10; i < 22; ++i)
        std::ofstream(e.logs() / ("Pelagora 2020-01-" + std::to_string(i) + " 10-00-00 1.log")) << "old\n";
    // Retention must count and delete logs alone: a file with another extension stays.
    std::ofstream(e.logs() / "appunti.txt") << "kept\n";
    e.esegui({"--audio", "4"});
    const auto l = registri(e.logs());
    ASSERT_EQ(l.size(), 10u);
    EXPECT_EQ(l[0].filename(), "Pelagora 2020-01-13 10-00-00 1.log");
    EXPECT_TRUE(fs::exists(e.logs() / "appunti.txt"));
}

TEST(RigaComando, RunsTheSameWithoutALog) {
    Esecuzione e;
    // A file where the per-user folder should be: nothing can be created inside.
    std::ofstream(fs::path(e.casa.percorso) / "Pelagora") << "in the way";
    const auto r = e.esegui({"--modo", "1080P25"});
    EXPECT_EQ(r.codice, 2);
    // Compared whole, not searched: with no log to open, not even the "Session log started" line
    // may be printed.
    EXPECT_EQ(r.uscita, "unsupported mode: 1080P25\n");
}

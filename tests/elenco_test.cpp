// "--elenco" run as the operator runs it, on the simulated card.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/processo.h"

namespace fs = std::filesystem;

namespace {

// Gives a run of the program its own home folder, so neither the operator's files nor those of
// another test can affect the listing.
struct Esecuzione {
    CartellaTemporanea casa;
    // Has to be called before esegui(). The stream is a temporary that closes at the end of the
    // statement, so the file is complete on disk when the program starts; the folder is made first
    // because a stream does not create it.
    void scenario(const std::string& testo) {
        fs::create_directories(fs::path(casa.percorso) / "Pelagora");
        std::ofstream(fs::path(casa.percorso) / "Pelagora" / "scheda simulata.json") << testo;
    }
    RisultatoProcesso esegui(const std::vector<std::string>& args) {
        // USERPROFILE is emptied so that a value inherited from the machine cannot lead the
        // program away from the temporary home.
        return esegui_processo(PELAGORA_EXE, args, {{"HOME", casa.percorso}, {"USERPROFILE", ""}});
    }
};

}  // namespace

TEST(Elenco, ListsTheDefaultSimulatedCard) {
    Esecuzione e;
    const auto r = e.esegui({"--elenco"});
    EXPECT_EQ(r.codice, 0);
    // Kept as one block, so a line inserted between the ports, or between them and the ffmpeg
    // line, breaks the match. The output port ends in a blank because its connector column is
    // empty.
    const std::string atteso =
        "DeckLink ports: 5\n"
        "   1  Simulated Input (1)            input SDI\n"
        "   2  Simulated Input (2)            input SDI\n"
        "   3  Simulated Input (3)            input SDI\n"
        "   4  Simulated Input (4)            input SDI\n"
        "   5  Simulated Output (5)           output only \n"
        "ffmpeg ";
    EXPECT_NE(r.uscita.find(atteso), std::string::npos) << r.uscita;
    // The ffmpeg version depends on the machine, so the text before and after it is searched
    // separately.
    EXPECT_NE(r.uscita.find(": DNxHD encoder present\nffmpeg built with: "), std::string::npos) << r.uscita;
}

// A folder alone does not start a recording: with no ports chosen, the program lists them and ends
// with code 0.
TEST(Elenco, NoPortsItemsAlsoListEvenWithAFolder) {
    Esecuzione e;
    const auto r = e.esegui({"--cartella", e.casa.percorso});
    EXPECT_EQ(r.codice, 0);
    EXPECT_NE(r.uscita.find("DeckLink ports: 5\n"), std::string::npos) << r.uscita;
}

TEST(Elenco, FollowsTheScenarioFile) {
    // A scenario without a driver gives zero ports and not the default card. In the second one the
    // ports are written as 10, 2, 1 and listed as 1, 2, 10, so the number in the name is compared
    // as a number. Its raw string needs the extra delimiter because a port name ends in a
    // parenthesis followed by a quote.
    const struct {
        const char* scenario;
        const char* atteso;
    } casi[] = {
        {R"({"driver": false})", "DeckLink ports: 0\nffmpeg "},
        {R"j({"porte": [{"nome": "Card (10)", "connettori": "HDMI"}, {"nome": "Card (2)",
            "connettori": "SDI and HDMI"}, {"nome": "Card (1)", "ingresso": false}]})j",
         "DeckLink ports: 3\n"
         "   1  Card (1)                       output only \n"
         "   2  Card (2)                       input SDI and HDMI\n"
         "   3  Card (10)                      input HDMI\n"},
    };
    for (const auto& c : casi) {
        // A new home for the row, so the scenario before it leaves nothing behind.
        Esecuzione e;
        e.scenario(c.scenario);
        const auto r = e.esegui({"--elenco"});
        EXPECT_EQ(r.codice, 0);
        EXPECT_NE(r.uscita.find(c.atteso), std::string::npos) << r.uscita;
    }
}

TEST(Elenco, AnUnreadableScenarioSaysWhyAndKeepsTheDefaultCard) {
    Esecuzione e;
    // The flag is given as text instead of true or false. One wrong value sets the whole file
    // aside: the listing below shows the five default ports and not the single port "A".
    e.scenario(R"({"porte": [{"nome": "A", "uhd": "maybe"}]})");
    const auto r = e.esegui({"--elenco"});
    EXPECT_EQ(r.codice, 0);
    EXPECT_NE(
        r.uscita.find(
            "scheda simulata.json: A: \"uhd\" must be true or false; the default simulated card is used\n"),
        std::string::npos)
        << r.uscita;
    EXPECT_NE(r.uscita.find("DeckLink ports: 5\n"), std::string::npos) << r.uscita;
}

TEST(Elenco, ThroughTheDeckLinkDriverWhenItsLibraryLoads) {
    Esecuzione e;
    // Run directly because it needs two more variables: one lets the loader find the fake library,
    // the other hands it its devices in the bar-separated form of the driver tests. Connector mask
    // 3 is SDI and HDMI together, and the devices are given in reverse to show that the listing
    // sorts them.
    const auto r = esegui_processo(
        PELAGORA_EXE, {"--elenco"},
        {{"HOME", e.casa.percorso},
         {"USERPROFILE", ""},
         {"LD_LIBRARY_PATH", DECKLINK_FINTO_DIR},
         {"DECKLINK_FINTO", "Fake (2)|Fake|1|3|1885561632|1|1;Fake (1)|Fake|2|0|1885561632|0|1"}});
    EXPECT_EQ(r.codice, 0);
    EXPECT_NE(r.uscita.find("DeckLink driver 11.6 (fake): 2 devices\n"), std::string::npos) << r.uscita;
    EXPECT_NE(r.uscita.find("DeckLink ports: 2\n"
                            "   1  Fake (1)                       output only \n"
                            "   2  Fake (2)                       input SDI and HDMI\n"),
              std::string::npos)
        << r.uscita;
}

TEST(Elenco, SaysTheDriverIsAbsentAndUsesTheSimulatedCard) {
    // A machine with Desktop Video installed has no "absent" case to show.
    if (void* h = dlopen("libDeckLinkAPI.so", RTLD_NOW | RTLD_LOCAL)) {
        // The library was opened just to see whether it is there, so the handle is given back
        // before the test is skipped.
        dlclose(h);
        GTEST_SKIP() << "a DeckLink driver library is installed here";
    }
    Esecuzione e;
    // An inherited library path is emptied, since it could lead the program to a driver.
    const auto r = esegui_processo(PELAGORA_EXE, {"--elenco"},
                                   {{"HOME", e.casa.percorso}, {"USERPROFILE", ""}, {"LD_LIBRARY_PATH", ""}});
    EXPECT_EQ(r.codice, 0);
    // The loader's reason stands between the parentheses and varies between systems, so the fixed
    // text on both sides is checked separately.
    EXPECT_NE(r.uscita.find("DeckLink driver absent ("), std::string::npos) << r.uscita;
    EXPECT_NE(r.uscita.find("); the simulated card is used\nDeckLink ports: 5\n"), std::string::npos)
        << r.uscita;

    // A library that offers no device leaves the simulated card in place too.
    const auto vuota = esegui_processo(PELAGORA_EXE, {"--elenco"},
                                       {{"HOME", e.casa.percorso},
                                        {"USERPROFILE", ""},
                                        {"LD_LIBRARY_PATH", DECKLINK_FINTO_DIR},
                                        {"DECKLINK_FINTO", "none"}});
    // The message and the port count form one string, so the simulated listing has to follow
    // directly.
    EXPECT_NE(vuota.uscita.find(
                  "the DeckLink driver reports no device; the simulated card is used\nDeckLink ports: 5\n"),
              std::string::npos)
        << vuota.uscita;
}

// A driver library that is there but does not load is not "absent": the
// listing says the driver fails, with the loader's reason.
TEST(Elenco, SaysAnInstalledDriverThatFailsIsFailingNotAbsent) {
    Esecuzione e;
    CartellaTemporanea libreria;
    // The loader finds this file through the library path below and refuses it, because plain text
    // has no library header.
    std::ofstream(fs::path(libreria.percorso) / "libDeckLinkAPI.so") << "not a library";
    const auto r = esegui_processo(PELAGORA_EXE, {"--elenco"},
                                   {{"HOME", e.casa.percorso},
                                    {"USERPROFILE", ""},
                                    {"LD_LIBRARY_PATH", libreria.percorso}});
    EXPECT_EQ(r.codice, 0);
    EXPECT_EQ(r.uscita.find("DeckLink driver absent"), std::string::npos) << r.uscita;
    // The reason begins with the full path, which tells the operator which file was found and
    // refused.
    EXPECT_NE(r.uscita.find("DeckLink driver installed but failing (" + libreria.percorso + "/libDeckLinkAPI.so"),
              std::string::npos)
        << r.uscita;
    EXPECT_NE(r.uscita.find("); the simulated card is used\nDeckLink ports: 5\n"), std::string::npos)
        << r.uscita;
}

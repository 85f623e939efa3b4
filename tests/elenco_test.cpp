// "--elenco" run as the operator runs it, on the simulated card.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/processo.h"

namespace fs = std::filesystem;

namespace {

struct Esecuzione {
    CartellaTemporanea casa;
    void scenario(const std::string& testo) {
        fs::create_directories(fs::path(casa.percorso) / "Pelagora");
        std::ofstream(fs::path(casa.percorso) / "Pelagora" / "scheda simulata.json") << testo;
    }
    RisultatoProcesso esegui(const std::vector<std::string>& args) {
        return esegui_processo(PELAGORA_EXE, args, {{"HOME", casa.percorso}, {"USERPROFILE", ""}});
    }
};

}  // namespace

TEST(Elenco, ListsTheDefaultSimulatedCard) {
    Esecuzione e;
    const auto r = e.esegui({"--elenco"});
    EXPECT_EQ(r.codice, 0);
    const std::string atteso =
        "DeckLink ports: 5\n"
        "   1  Simulated Input (1)            input SDI\n"
        "   2  Simulated Input (2)            input SDI\n"
        "   3  Simulated Input (3)            input SDI\n"
        "   4  Simulated Input (4)            input SDI\n"
        "   5  Simulated Output (5)           output only \n"
        "ffmpeg ";
    EXPECT_NE(r.uscita.find(atteso), std::string::npos) << r.uscita;
    EXPECT_NE(r.uscita.find(": DNxHD encoder present\nffmpeg built with: "), std::string::npos) << r.uscita;
}

TEST(Elenco, NoPortsItemsAlsoListEvenWithAFolder) {
    Esecuzione e;
    const auto r = e.esegui({"--cartella", e.casa.percorso});
    EXPECT_EQ(r.codice, 0);
    EXPECT_NE(r.uscita.find("DeckLink ports: 5\n"), std::string::npos) << r.uscita;
}

TEST(Elenco, FollowsTheScenarioFile) {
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
        Esecuzione e;
        e.scenario(c.scenario);
        const auto r = e.esegui({"--elenco"});
        EXPECT_EQ(r.codice, 0);
        EXPECT_NE(r.uscita.find(c.atteso), std::string::npos) << r.uscita;
    }
}

TEST(Elenco, AnUnreadableScenarioSaysWhyAndKeepsTheDefaultCard) {
    Esecuzione e;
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

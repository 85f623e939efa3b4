// The program on the DeckLink adapter, end to end: the fake driver library is
// found through the dynamic linker's path exactly as the real one would be,
// and a console recording through it writes tracks whose timecodes are the
// ones the "card" embedded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/registrazioni.h"

namespace fs = std::filesystem;

namespace {

RisultatoProcesso esegui_sul_finto(const CasaProva& casa, const std::vector<std::string>& argomenti,
                                   const std::string& script) {
    return esegui_processo(PELAGORA_EXE, argomenti,
                           {{"HOME", casa.casa.percorso},
                            {"USERPROFILE", ""},
                            {"LD_LIBRARY_PATH", DECKLINK_FINTO_DIR},
                            {"DECKLINK_FINTO", script}},
                           {}, 180);
}

// Everything the run's session logs hold.
std::string registri(const CasaProva& casa) {
    std::string tutto;
    std::error_code e;
    for (const auto& f : fs::directory_iterator(casa.utente() / "logs", e)) {
        std::ifstream in(f.path());
        std::stringstream s;
        s << in.rdbuf();
        tutto += s.str();
    }
    return tutto;
}

}  // namespace

TEST(RegistrazioneDeckLink, AConsoleRecordingThroughTheAdapterKeepsTheCardsTimecode) {
    CasaProva casa;
    const std::string cartella = casa.cartella("Card");
    const RisultatoProcesso r = esegui_sul_finto(
        casa,
        {"--porte", "Fake (1);Fake (2)", "--cartella", cartella, "--secondi", "3", "--mbit", "36",
         "--porta-marker", "0", "--forza"},
        "Fake (1)|Fake|1|1|1885561632|1|1|tc=10:00:00:00;Fake (2)|Fake|1|2|1885561632|1|1|tc=10:00:00:00");
    ASSERT_EQ(r.codice, 0) << r.uscita;
    EXPECT_NE(r.uscita.find("DeckLink driver 11.6 (fake): 2 devices\n"), std::string::npos) << r.uscita;
    EXPECT_NE(registri(casa).find("DeckLink driver 11.6 (fake): 2 devices"), std::string::npos)
        << "the driver line is in the session log";

    const std::vector<std::string> mov = file_con_estensione(cartella, ".mov");
    ASSERT_EQ(mov.size(), 2u) << r.uscita;
    std::string primo;
    for (const std::string& m : mov) {
        SCOPED_TRACE(m);
        const FattiTraccia f = leggi_traccia(fs::path(cartella) / fs::path(m).stem());
        EXPECT_GT(f.fotogrammi, 0);
        EXPECT_EQ(f.campioni_mov, f.fotogrammi * 1920);
        EXPECT_EQ(f.campioni_wav, f.fotogrammi * 1920);
        // The fake's timecode started at 10:00:00:00 when its streams did;
        // the recording starts a little later (how much later depends on the
        // machine), never on the computer's clock.
        EXPECT_EQ(f.timecode.rfind("10:00:", 0), 0u) << f.timecode;
        if (primo.empty()) primo = f.timecode;
        EXPECT_EQ(f.timecode, primo) << "both tracks start on the same frame";
    }
}

TEST(RegistrazioneDeckLink, TheSimulatedCardCanBeForcedWhereADriverIsPresent) {
    CasaProva casa;
    casa.scenario(R"({"forza": true})");
    const RisultatoProcesso r = esegui_sul_finto(casa, {"--elenco"}, "Fake (1)|Fake|1|1|1885561632|1|1");
    EXPECT_EQ(r.codice, 0);
    EXPECT_NE(r.uscita.find(" (\"forza\": true); the DeckLink driver is not used\nDeckLink ports: 5\n"),
              std::string::npos)
        << r.uscita;
    EXPECT_NE(registri(casa).find("the simulated card is forced by "), std::string::npos);

    // "forza": false is the ordinary choice.
    CasaProva normale;
    normale.scenario(R"({"forza": false})");
    const RisultatoProcesso n = esegui_sul_finto(normale, {"--elenco"}, "Fake (1)|Fake|1|1|1885561632|1|1");
    EXPECT_NE(n.uscita.find("DeckLink driver 11.6 (fake): 1 device\nDeckLink ports: 1\n"), std::string::npos)
        << n.uscita;
}

// A source that leaves the recording's format (1080i50 during a 1080p25
// recording) goes on being recorded in the opened format, and that is said in
// the console the moment it happens, on every status line after, and in the
// report, counted for its track only.
TEST(RegistrazioneDeckLink, ASourceInAnotherFormatIsSaidAndCounted) {
    CasaProva casa;
    const std::string cartella = casa.cartella("Format");
    const RisultatoProcesso r = esegui_sul_finto(
        casa,
        {"--porte", "Fake (1);Fake (2)", "--cartella", cartella, "--secondi", "3", "--mbit", "36",
         "--porta-marker", "0", "--forza"},
        "Fake (1)|Fake|1|1|1885561632|1|1|tc=10:00:00:00,cambio=5:Hi50;"
        "Fake (2)|Fake|1|2|1885561632|1|1|tc=10:00:00:00");
    ASSERT_EQ(r.codice, 0) << r.uscita;
    EXPECT_NE(r.uscita.find("⚠ Fake (1): the source changed to 1080i50; this recording is 1080p25"),
              std::string::npos)
        << r.uscita;
    EXPECT_EQ(r.uscita.find("⚠ Fake (2): the source changed"), std::string::npos) << r.uscita;
    EXPECT_NE(r.uscita.find("Fake (1) signal IN 1080i50, NOT 1080p25 | Fake (2) signal |"), std::string::npos)
        << r.uscita;

    std::ifstream in(fs::path(cartella) / "rapporto.txt");
    std::stringstream testo;
    testo << in.rdbuf();
    std::string riga1, riga2;
    std::istringstream righe(testo.str());
    for (std::string riga; std::getline(righe, riga);) {
        if (riga.rfind("Fake (1)", 0) == 0) riga1 = riga;
        if (riga.rfind("Fake (2)", 0) == 0) riga2 = riga;
    }
    ASSERT_FALSE(riga1.empty()) << testo.str();
    EXPECT_NE(riga1.find(" | SOURCE IN ANOTHER FORMAT: "), std::string::npos) << riga1;
    EXPECT_NE(riga1.find(" frames, 1 change"), std::string::npos) << riga1;
    EXPECT_EQ(riga2.find("ANOTHER FORMAT"), std::string::npos) << riga2;
    // The track is still written, whole, in the opened format.
    const FattiTraccia f = leggi_traccia(fs::path(cartella) / "Fake (1)");
    EXPECT_GT(f.fotogrammi, 0);
    EXPECT_EQ(f.timecode.rfind("10:00:", 0), 0u) << f.timecode;
}

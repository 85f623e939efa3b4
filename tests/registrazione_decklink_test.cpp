// The program on the DeckLink adapter, end to end: the fake driver library is
// found through the dynamic linker's path exactly as the real one would be,
// and a console recording through it writes tracks whose timecodes are the
// ones the "card" embedded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/client_http.h"
#include "support/macchina_controllata.h"
#include "support/processo_in_corso.h"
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
    EXPECT_NE(r.uscita.find("⚠ Fake (1): the source changed to 1080i50; the input is open in 1080p25"),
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

// The same change seen by the page: the input's card in "/stato" says the
// source is in another format than the one it is open in, and the console
// says it at once, with no recording running.
TEST(RegistrazioneDeckLink, ThePageShowsASourceInAnotherFormatOnItsCard) {
    CasaProva casa;
    fs::create_directories(casa.utente());
    macchina_gia_controllata(casa.utente());
    const int porta = porta_libera();
    std::ofstream(casa.utente() / "impostazioni.json") << "{\"porta\": " << porta << ", \"mbit\": 36}";
    ProcessoInCorso p(PELAGORA_EXE, {"--senza-browser"},
                      {{"HOME", casa.casa.percorso},
                       {"USERPROFILE", ""},
                       {"DISPLAY", ""},
                       {"WAYLAND_DISPLAY", ""},
                       {"LD_LIBRARY_PATH", DECKLINK_FINTO_DIR},
                       {"DECKLINK_FINTO", "Fake (1)|Fake|1|1|1885561632|1|1|tc=10:00:00:00,cambio=10:Hi50;"
                                          "Fake (2)|Fake|1|2|1885561632|1|1|tc=10:00:00:00"}});
    ASSERT_TRUE(p.attendi_testo("Pelagora: the page is http://localhost:" + std::to_string(porta) + "/\n"))
        << p.uscita();
    // The machine (a fake card) is not the one checked last: the inputs open
    // when the operator goes on to the recorder.
    EXPECT_NE(corpo_di(get(porta, "/apri", {}, 60)).find("\"ok\":true"), std::string::npos);
    ASSERT_TRUE(p.attendi_testo("⚠ Fake (1): the source changed to 1080i50; the input is open in 1080p25"))
        << p.uscita();
    const std::string atteso = "\"formato\":\"1080i50\",\"altro_formato\":true,\"formato_aperto\":\"1080p25\"";
    std::string stato;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < limite) {
        stato = corpo_di(get(porta, "/stato", {}, 60));
        if (stato.find(atteso) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const size_t primo = stato.find("\"porta\":\"Fake (1)\"");
    const size_t secondo = stato.find("\"porta\":\"Fake (2)\"");
    ASSERT_NE(primo, std::string::npos) << stato;
    ASSERT_NE(secondo, std::string::npos) << stato;
    const size_t altro = stato.find(atteso);
    EXPECT_TRUE(altro > primo && altro < secondo) << stato;
    EXPECT_NE(stato.find("\"altro_formato\":false", secondo), std::string::npos) << stato;
    p.scrivi("quit\n");
    EXPECT_EQ(p.attendi().codice, 0) << p.uscita();
}

// Inputs on the simulated card, end to end in real time: what `apri`
// refuses, and what the callback makes of the card's frames.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include "capture/ingresso.h"
#include "capture/porte.h"
#include "capture/scheda_simulata.h"

namespace {

ScenarioScheda scenario(const std::string& testo) {
    ScenarioScheda s;
    std::string errore;
    EXPECT_TRUE(leggi_scenario(testo, s, errore)) << errore;
    return s;
}

// Waits until the card delivered what a case needs: counted, not timed, so a
// busy machine gets the same frames later. The minute is only a hang guard.
void attendi(const std::function<bool()>& fatto) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fatto() && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

const Porta& porta(const std::vector<Porta>& porte, const std::string& nome) {
    for (const Porta& p : porte)
        if (p.nome == nome) return p;
    throw std::runtime_error("no port " + nome);
}

}  // namespace

TEST(CatturaSimulata, RefusalsOfTheCardReachTheOperatorWithThePortName) {
    SchedaSimulata scheda(scenario(R"({"porte":[
        {"nome":"Busy","in_uso":true},
        {"nome":"HD only","uhd":false,"canali_audio":8},
        {"nome":"Out","ingresso":false}]})"));
    const std::vector<Porta> porte = elenca_porte(scheda);
    Orologio orologio(25);
    const struct {
        const char* porta;
        IdModo modo;
        int canali;
        const char* errore;
    } casi[] = {
        {"Out", modo_hd1080p25, 2, "Out: not an input"},
        {"HD only", modo_4k2160p25, 2,
         "HD only: does not capture UHD 2160p25 (a 12G-SDI or HDMI 2.0 input is needed)"},
        {"Busy", modo_hd1080p25, 2, "Busy: EnableVideoInput refused (0x80070005), input in use?"},
        {"HD only", modo_hd1080p25, 16, "HD only: 16-channel audio refused"},
    };
    for (const auto& c : casi) {
        const Porta& p = porta(porte, c.porta);
        Ingresso i(p.dispositivo, p.nome, orologio);
        std::string errore;
        EXPECT_FALSE(i.apri(c.modo, c.canali, errore));
        EXPECT_EQ(errore, c.errore);
    }
    // A port this program already has open is in use for a second opener,
    // and free again once the first closes.
    const Porta& p = porta(porte, "HD only");
    Ingresso primo(p.dispositivo, p.nome, orologio), secondo(p.dispositivo, p.nome, orologio);
    std::string errore;
    ASSERT_TRUE(primo.apri(modo_hd1080p25, 8, errore)) << errore;
    EXPECT_FALSE(secondo.apri(modo_hd1080p25, 8, errore));
    EXPECT_EQ(errore, "HD only: EnableVideoInput refused (0x80070005), input in use?");
    primo.chiudi();
    secondo.chiudi();
    EXPECT_TRUE(secondo.apri(modo_hd1080p25, 8, errore)) << errore;
}

TEST(CatturaSimulata, InputsWithAndWithoutTimecodeAgreeFrameForFrame) {
    SchedaSimulata scheda(scenario_predefinito());
    const std::vector<Porta> porte = elenca_porte(scheda);
    Orologio orologio(25);
    Ingresso uno(porte[0].dispositivo, porte[0].nome, orologio);
    Ingresso due(porte[1].dispositivo, porte[1].nome, orologio);
    std::string errore;
    for (Ingresso* i : {&uno, &due}) {
        ASSERT_TRUE(i->apri(modo_decklink("1080p25"), 2, errore)) << errore;
        i->campiona_luma(true);
    }
    // The input with timecode starts first, so the clock is set when the other begins.
    ASSERT_TRUE(uno.avvia_flussi(errore)) << errore;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(due.avvia_flussi(errore)) << errore;
    // Counted, not timed: a busy machine delivers the same frames later.
    attendi([&] { return due.campioni_luma().size() >= 25; });
    uno.chiudi();
    due.chiudi();

    EXPECT_GE(uno.fotogrammi(), 25);
    EXPECT_TRUE(uno.tc_dal_segnale());
    EXPECT_FALSE(due.tc_dal_segnale());
    EXPECT_TRUE(uno.segnale() && due.segnale());
    const auto a = uno.campioni_luma();
    const auto b = due.campioni_luma();
    ASSERT_GE(b.size(), 20u);
    for (size_t i = 1; i < a.size(); ++i)
        ASSERT_EQ(a[i].first, a[i - 1].first + 1) << "consecutive timecodes";
    for (size_t i = 1; i < b.size(); ++i)
        ASSERT_EQ(b[i].first, b[i - 1].first + 1) << "consecutive timecodes";
    // Every frame of input 2 has a twin on input 1 with the same timecode and
    // the same picture (the card draws both from the same grid frame).
    std::map<int32_t, float> luma_uno(a.begin(), a.end());
    size_t gemelli = 0;
    for (const auto& [tc, luma] : b) {
        const auto it = luma_uno.find(tc);
        if (it == luma_uno.end()) continue;
        ++gemelli;
        EXPECT_FLOAT_EQ(luma, it->second) << tc;
    }
    EXPECT_GE(gemelli, b.size() - 1);
    // The tone of input 1 at -18 dBFS.
    EXPECT_NEAR(uno.picco(1), 0.125, 0.001);
    EXPECT_NEAR(uno.picco(2), 0.125, 0.001);
}

TEST(CatturaSimulata, SignalLossKeepsCountingWithoutPicture) {
    SchedaSimulata scheda(scenario(R"({"porte":[{"nome":"Dark","segnale":false,"timecode":"ora"}]})"));
    const std::vector<Porta> porte = elenca_porte(scheda);
    Orologio orologio(25);
    Ingresso i(porte[0].dispositivo, porte[0].nome, orologio);
    std::string errore;
    ASSERT_TRUE(i.apri(modo_hd1080p25, 2, errore)) << errore;
    i.campiona_luma(true);
    ASSERT_TRUE(i.avvia_flussi(errore)) << errore;
    attendi([&] { return i.fotogrammi() >= 5; });
    i.chiudi();
    EXPECT_GE(i.fotogrammi(), 5);
    EXPECT_FALSE(i.segnale());
    EXPECT_EQ(i.ultimo_tc(), -1) << "no timecode read from a missing signal, and no clock";
    EXPECT_TRUE(i.campioni_luma().empty()) << "no picture looked at";
    EXPECT_EQ(i.picco(1), 0.0f) << "silence";
}

TEST(CatturaSimulata, ReportedFormatChangeIsShown) {
    SchedaSimulata scheda(scenario(
        R"({"porte":[{"nome":"A","eventi":[{"evento":"cambio_formato","da":2,"modo":"2160p25"}]}]})"));
    const std::vector<Porta> porte = elenca_porte(scheda);
    Orologio orologio(25);
    Ingresso i(porte[0].dispositivo, porte[0].nome, orologio);
    std::string errore;
    ASSERT_TRUE(i.apri(modo_hd1080p25, 0, errore)) << errore;
    ASSERT_TRUE(i.avvia_flussi(errore)) << errore;
    attendi([&] { return i.modo_rilevato() == "2160p25"; });
    i.chiudi();
    EXPECT_EQ(i.modo_rilevato(), "2160p25");
}

TEST(CatturaSimulata, EmbeddedTimecodeWithAndWithoutDelay) {
    for (int32_t ritardo : {0, 3}) {
        SchedaSimulata scheda(scenario(R"({"porte":[{"nome":"A","timecode":"10:00:00:00"}]})"));
        const std::vector<Porta> porte = elenca_porte(scheda);
        Orologio orologio(25);
        Ingresso i(porte[0].dispositivo, porte[0].nome, orologio);
        i.imposta_ritardo(ritardo);
        i.campiona_luma(true);
        std::string errore;
        ASSERT_TRUE(i.apri(modo_hd1080p25, 2, errore)) << errore;
        ASSERT_TRUE(i.avvia_flussi(errore)) << errore;
        attendi([&] { return i.fotogrammi() >= 2; });
        i.chiudi();
        ASSERT_GE(i.fotogrammi(), 2);
        EXPECT_TRUE(i.tc_dal_segnale());
        // The card's first frame carries 10:00:00:00 = 900000.
        EXPECT_EQ(i.campioni_luma().front().first, 900000) << "the luma series is stamped before the delay";
        EXPECT_EQ(i.ultimo_tc(), 900000 + i.fotogrammi() - 1 - ritardo);
        EXPECT_EQ(orologio.valido(), ritardo == 0) << "a delayed input never sets the clock";
    }
}

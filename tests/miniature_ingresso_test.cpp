// Thumbnails of a live simulated input: the capture callback samples while
// pictures are asked for, and the console handler turns them into JPEGs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture/ingresso.h"
#include "capture/porte.h"
#include "capture/scheda_simulata.h"
#include "common/json.h"
#include "web/pagina_console.h"

TEST(MiniatureIngresso, LiveInputGivesFreshPicturesWhileAsked) {
    SchedaSimulata scheda(scenario_predefinito());
    const std::vector<Porta> porte = elenca_porte(scheda);
    ASSERT_FALSE(porte.empty());
    Orologio orologio(25);
    Ingresso ingresso(porte[0].dispositivo, porte[0].nome, orologio);
    std::string errore;
    ASSERT_TRUE(ingresso.apri(modo_decklink("1080p25"), 0, errore)) << errore;
    ASSERT_TRUE(ingresso.avvia_flussi(errore)) << errore;

    const std::vector<Miniature*> m = {&ingresso.miniature()};
    std::string corpo, tipo;
    // The first request after a silence waits for the capture to sample.
    ASSERT_TRUE(gestore_console("/miniatura", "n=0&t=1", corpo, tipo, m));
    EXPECT_EQ(tipo, "image/jpeg");
    EXPECT_EQ(corpo.substr(0, 2), "\xFF\xD8");

    ASSERT_TRUE(gestore_console("/misura", "0", corpo, tipo, m));
    const std::string prima = corpo;
    EXPECT_NE(prima.find("\"scarto\":"), std::string::npos) << prima;  // colour bars are not flat
    // Counted, not timed: a busy machine samples the next frame later.
    for (int i = 0; i < 3000 && corpo == prima; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(gestore_console("/misura", "0", corpo, tipo, m));
    }
    EXPECT_NE(corpo, prima) << "the sampled frame number moves on while pictures are asked for";
    ingresso.chiudi();
}

// Nobody looking for more than 5 s: the capture stops sampling, the first
// request after the silence gets the old picture and the next ones new ones.
TEST(MiniatureIngresso, SamplingPausesWhenNobodyLooks) {
    SchedaSimulata scheda(scenario_predefinito());
    const std::vector<Porta> porte = elenca_porte(scheda);
    ASSERT_FALSE(porte.empty());
    Orologio orologio(25);
    Ingresso ingresso(porte[0].dispositivo, porte[0].nome, orologio);
    std::string errore;
    ASSERT_TRUE(ingresso.apri(modo_decklink("1080p25"), 0, errore)) << errore;
    ASSERT_TRUE(ingresso.avvia_flussi(errore)) << errore;
    Miniature& m = ingresso.miniature();

    auto numero = [](const std::string& misura) { return std::stoll(valore_json(misura, "fotogramma")); };
    ASSERT_NE(m.misura_luma(), "{\"y\":null}");
    std::this_thread::sleep_for(std::chrono::milliseconds(5800));
    // Sampling stopped 5 s after the request, some 20 frames ago.
    const int64_t vecchio = numero(m.misura_luma());
    EXPECT_LE(vecchio, ingresso.fotogrammi() - 10);
    // Sampling resumes: new frames are measured again (counted, not timed).
    int64_t nuovo = vecchio;
    for (int i = 0; i < 3000 && nuovo < vecchio + 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        nuovo = numero(m.misura_luma());
    }
    EXPECT_GE(nuovo, vecchio + 5);
    ingresso.chiudi();
}

#include "devices/hyperdeck.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/hyperdeck_finto.h"

namespace {

struct Caso {
    const char* indirizzo;
    const char* risposta;
    const char* atteso;
};

TEST(HyperDeck, TakesTheFirstLineOfTheReply) {
    const Caso casi[] = {
        {"127.0.0.21", "200 ok\n", "200 ok"},
        {"127.0.0.22", "202 slot info:\r\nslot id: 1\r\n\r\n", "202 slot info:"},
        {"127.0.0.23", "100 syntax error", "100 syntax error"},
    };
    for (const Caso& c : casi) {
        HyperDeckFinto finto(c.indirizzo, porta_hyperdeck, c.risposta);
        ASSERT_TRUE(finto.in_ascolto()) << c.indirizzo;
        std::string errore;
        EXPECT_EQ(comando_hyperdeck(c.indirizzo, "record: name: Show 1", errore), c.atteso);
        EXPECT_EQ(errore, "");
        EXPECT_EQ(finto.comandi(), std::vector<std::string>{"record: name: Show 1"});
    }
}

TEST(HyperDeck, AbsentDeviceIsNotResponding) {
    std::string errore = "old";
    EXPECT_EQ(comando_hyperdeck("127.0.0.24", "stop", errore), "");
    EXPECT_EQ(errore, "HyperDeck 127.0.0.24: not responding");
    EXPECT_EQ(comando_hyperdeck("not an address", "stop", errore), "");
    EXPECT_EQ(errore, "HyperDeck not an address: not responding");
}

TEST(HyperDeck, SilentDeviceGivesNoResponseAfterAboutTwoSeconds) {
    HyperDeckFinto finto("127.0.0.25", porta_hyperdeck, "");
    ASSERT_TRUE(finto.in_ascolto());
    std::string errore;
    const auto inizio = std::chrono::steady_clock::now();
    EXPECT_EQ(comando_hyperdeck("127.0.0.25", "stop", errore), "");
    const auto durata = std::chrono::steady_clock::now() - inizio;
    EXPECT_EQ(errore, "HyperDeck 127.0.0.25: no response to \"stop\"");
    EXPECT_GE(durata, std::chrono::milliseconds(1900));
    EXPECT_LT(durata, std::chrono::milliseconds(4500));
}

}  // namespace

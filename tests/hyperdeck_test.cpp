#include "devices/hyperdeck.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/hyperdeck_finto.h"

namespace {

struct Caso {
    const char* risposta;
    const char* atteso;
};

TEST(HyperDeck, TakesTheFirstLineOfTheReply) {
    const Caso casi[] = {
        {"200 ok\n", "200 ok"},
        {"202 slot info:\r\nslot id: 1\r\n\r\n", "202 slot info:"},
        {"100 syntax error", "100 syntax error"},
    };
    for (const Caso& c : casi) {
        HyperDeckFinto finto(c.risposta);
        ASSERT_TRUE(finto.in_ascolto());
        std::string errore;
        EXPECT_EQ(comando_hyperdeck(finto.indirizzo(), "record: name: Show 1", errore), c.atteso);
        EXPECT_EQ(errore, "");
        EXPECT_EQ(finto.comandi(), std::vector<std::string>{"record: name: Show 1"});
    }
}

TEST(HyperDeck, AbsentDeviceIsNotResponding) {
    std::string errore = "old";
    const std::string nessuno = indirizzo_loopback_casuale();
    EXPECT_EQ(comando_hyperdeck(nessuno, "stop", errore), "");
    EXPECT_EQ(errore, "HyperDeck " + nessuno + ": not responding");
    EXPECT_EQ(comando_hyperdeck("not an address", "stop", errore), "");
    EXPECT_EQ(errore, "HyperDeck not an address: not responding");
}

TEST(HyperDeck, SilentDeviceGivesNoResponseAfterAboutTwoSeconds) {
    HyperDeckFinto finto("");
    ASSERT_TRUE(finto.in_ascolto());
    std::string errore;
    const auto inizio = std::chrono::steady_clock::now();
    EXPECT_EQ(comando_hyperdeck(finto.indirizzo(), "stop", errore), "");
    const auto durata = std::chrono::steady_clock::now() - inizio;
    EXPECT_EQ(errore, "HyperDeck " + finto.indirizzo() + ": no response to \"stop\"");
    EXPECT_GE(durata, std::chrono::milliseconds(1900));
    EXPECT_LT(durata, std::chrono::seconds(30));  // a hang guard: waits its time, then gives up
}

}  // namespace

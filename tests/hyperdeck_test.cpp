/*
 * Checks how one command goes to a HyperDeck and how its reply is judged, using a fake device with
 * a canned answer. The exchange tests start a HyperDeckFinto, pass its address to
 * comando_hyperdeck and compare the returned line and the error text. hyperdeck_riuscito then
 * decides from the line alone whether the command succeeded.
 */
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
    // The line ends at \n and loses its \r as well; the last reply has no line end and still comes
    // back whole.
    const Caso casi[] = {
        {"200 ok\n", "200 ok"},
        {"202 slot info:\r\nslot id: 1\r\n\r\n", "202 slot info:"},
        {"100 syntax error", "100 syntax error"},
    };
    for (const Caso& c : casi) {
        // A new fake for each case, so comandi() holds that case's command alone.
        HyperDeckFinto finto(c.risposta);
        ASSERT_TRUE(finto.in_ascolto());
        std::string errore;
        EXPECT_EQ(comando_hyperdeck(finto.indirizzo(), "record: name: Show 1", errore), c.atteso);
        EXPECT_EQ(errore, "");
        EXPECT_EQ(finto.comandi(), std::vector<std::string>{"record: name: Show 1"});
    }
}

TEST(HyperDeck, AbsentDeviceIsNotResponding) {
    // The old text must be replaced, not added to.
    std::string errore = "old";
    const std::string nessuno = indirizzo_loopback_casuale();
    EXPECT_EQ(comando_hyperdeck(nessuno, "stop", errore), "");
    EXPECT_EQ(errore, "HyperDeck " + nessuno + ": not responding");
    EXPECT_EQ(comando_hyperdeck("not an address", "stop", errore), "");
    EXPECT_EQ(errore, "HyperDeck not an address: not responding");
}

TEST(HyperDeck, SilentDeviceGivesNoResponseAfterAboutTwoSeconds) {
    // An empty reply means the device can be reached but stays silent, which has its own error
    // text.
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

// Devices that stream without end or send terminal escape codes: the answer
// is one bounded, printable line, and only a reply whose code is 200 counts.
TEST(HyperDeck, HostileRepliesAreBoundedAndCleaned) {
    struct Ostile {
        const char* nome;
        std::string risposta;
        bool senza_fine, saluto_senza_fine;
        std::string atteso;  // empty: only the bounds are checked
        bool riuscito;
    };
    // Only the control bytes go: without ESC and BEL the second reply starts "200]0;", so its code
    // is no longer a plain 200. The literal is split after \x9B because the hex escape would
    // otherwise take in the 2 of "2J".
    const Ostile casi[] = {
        {"29 MB without a line end", std::string(64 * 1024, 'A'), true, false, std::string(riga_hyperdeck_massima, 'A'),
         false},
        {"escape codes", "200\x1b]0;owned\x07\x1b[2J\x1b[1;1HRECORDING FAILED\r\n", false, false,
         "200]0;owned[2J[1;1HRECORDING FAILED", false},
        {"C1 controls and DEL", "200 ok\xC2\x9B" "2J\x7F done\n", false, false, "200 ok2J done", true},
        {"endless greeting", "200 ok\n", false, true, "", false},
    };
    for (const Ostile& c : casi) {
        SCOPED_TRACE(c.nome);
        HyperDeckFinto finto(c.risposta);
        ASSERT_TRUE(finto.in_ascolto());
        finto.senza_fine = c.senza_fine;
        finto.saluto_senza_fine = c.saluto_senza_fine;
        std::string errore;
        const std::string r = comando_hyperdeck(finto.indirizzo(), "record: name: Show 1", errore);
        EXPECT_LE(r.size(), riga_hyperdeck_massima);
        // Where char is signed, bytes from 0x80 up would be negative and fail without the cast.
        for (char ch : r) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << r;
        EXPECT_EQ(r.find('\x7F'), std::string::npos) << r;
        if (!c.atteso.empty()) EXPECT_EQ(r, c.atteso);
        EXPECT_EQ(hyperdeck_riuscito(r), c.riuscito) << r;
    }
}

TEST(HyperDeck, SuccessIsCode200Exactly) {
    // The code must start the line and be followed by a space or by nothing.
    const std::pair<const char*, bool> casi[] = {
        {"200 ok", true}, {"200", true},        {"2000 ok", false}, {"200ok", false},
        {"", false},      {" 200 ok", false},   {"500 200 ok", false}, {"201 ok", false},
    };
    for (const auto& [r, atteso] : casi) EXPECT_EQ(hyperdeck_riuscito(r), atteso) << r;
}

}  // namespace

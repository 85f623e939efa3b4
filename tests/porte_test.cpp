// Port enumeration and naming, through a driver whose answers the test writes.
#include "capture/porte.h"

#include <gtest/gtest.h>

#include "support/scheda_scritta.h"

// Digit runs compare as numbers, so 2 comes before 10 although '1' sorts before '2'. The order is
// strict: equal names give false, as a sorting comparison requires.
TEST(OrdineNaturale, ComparesDigitRunsByValue) {
    const struct {
        const char* a;
        const char* b;
        bool prima;
    } casi[] = {
        {"Card (2)", "Card (10)", true},
        {"Card (10)", "Card (2)", false},
        {"Card (2)", "Card (2)", false},
        {"Card (02)", "Card (2)", false},  // same value: the rest decides, and nothing is left
        {"Card", "Card (1)", true},        // the shorter rest sorts first
        {"Card (1)", "Card", false},
        {"A9", "B1", true},
        {"Duo 2 (3)", "Duo 10 (1)", true},
        {"x99999999999999999999999", "x1", false},  // longer than 64 bits: still ordered
        {"\xC3\xA9", "e", true},                    // bytes compare as signed chars
    };
    for (const auto& c : casi) EXPECT_EQ(ordine_naturale(c.a, c.b), c.prima) << c.a << " / " << c.b;
}

// The driver lists the cards as 1, 10, 2, 3, 4 and the result must come back as 1, 2, 3, 4, 10.
// The capture bit in vios makes a port an input, and the bits in vicn name its connectors, joined
// with "and" when there are two.
TEST(ElencaPorte, NamesInputsAndConnectorsInNaturalOrder) {
    DriverScritto driver;
    const struct {
        const char* nome;
        int64_t vios;
        int64_t vicn;
        bool attributi;
    } porte[] = {
        {"Card (1)", supporta_cattura, connessione_sdi, true},
        {"Card (10)", supporta_cattura | supporta_riproduzione, connessione_sdi | connessione_hdmi, true},
        {"Card (2)", supporta_cattura, connessione_hdmi, true},
        {"Card (3)", supporta_riproduzione, 0, true},
        {"Card (4)", supporta_cattura, connessione_sdi, false},  // no attributes: not an input
    };
    for (const auto& p : porte) {
        auto d = std::make_shared<DispositivoScritto>(p.nome);
        d->vios = p.vios;
        d->vicn = p.vicn;
        d->con_attributi = p.attributi;
        driver.dispositivi.push_back(d);
    }
    const std::vector<Porta> l = elenca_porte(driver);
    // Ports that cannot capture stay in the list, marked as not being inputs, so all five are
    // returned.
    ASSERT_EQ(l.size(), 5u);
    const struct {
        const char* nome;
        bool ingresso;
        const char* connettori;
    } attese[] = {{"Card (1)", true, "SDI"},
                  {"Card (2)", true, "HDMI"},
                  {"Card (3)", false, ""},
                  {"Card (4)", false, ""},
                  {"Card (10)", true, "SDI and HDMI"}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(l[i].nome, attese[i].nome);
        EXPECT_EQ(l[i].ingresso, attese[i].ingresso) << l[i].nome;
        EXPECT_EQ(l[i].connettori, attese[i].connettori) << l[i].nome;
        EXPECT_TRUE(l[i].dispositivo) << l[i].nome;
    }
}

// A device is present on purpose: the empty result must come from the missing driver, not from an
// empty device list.
TEST(ElencaPorte, NoDriverMeansNoPorts) {
    DriverScritto driver;
    driver.presente = false;
    driver.dispositivi.push_back(std::make_shared<DispositivoScritto>("Card (1)"));
    EXPECT_TRUE(elenca_porte(driver).empty());
}

// The weak pointer watches the device without keeping it alive, so it shows when the last owner
// goes.
TEST(ElencaPorte, ThePortsHoldTheOnlyReferencesOnceTheDriverLetsGo) {
    std::weak_ptr<Dispositivo> debole;
    {
        std::vector<Porta> l;
        {
            DriverScritto driver;
            driver.dispositivi.push_back(std::make_shared<DispositivoScritto>("Card (1)"));
            debole = driver.dispositivi[0];
            l = elenca_porte(driver);
        }
        // The driver and its own reference are gone here, so the port in l is what keeps the
        // device alive.
        EXPECT_FALSE(debole.expired());
    }
    // With the list destroyed too, a reference kept anywhere else would still hold the device and
    // fail this check.
    EXPECT_TRUE(debole.expired());
}

// An unrecognised name gives the 1080p25 mode rather than an error, so a wrong name goes unnoticed
// at this point.
TEST(ModoDecklink, OnlyUhdChoosesTheFourKMode) {
    EXPECT_EQ(modo_decklink("2160p25"), modo_4k2160p25);
    EXPECT_EQ(modo_decklink("1080p25"), modo_hd1080p25);
    EXPECT_EQ(modo_decklink("anything"), modo_hd1080p25);
    // The codes are four characters packed with the first in the highest byte: 0x34 is '4', 0x6B
    // 'k', 0x32 '2', 0x35 '5'.
    EXPECT_EQ(modo_4k2160p25, 0x346B3235u);  // '4k25'
    EXPECT_EQ(modo_hd1080p25, 0x48703235u);  // 'Hp25'
}

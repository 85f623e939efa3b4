// The DeckLink adapter on the fake driver library, and the same listing cases
// on the simulated card, so both sides of the capture seam answer alike.
#include "capture/driver_decklink.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/porte.h"
#include "capture/scheda_simulata.h"

namespace {

const std::string libreria_finta = std::string(DECKLINK_FINTO_DIR) + "/libDeckLinkAPI.so";

// The fake's hooks, reached through a handle of the test's own so the
// counter outlives the adapter's handle.
struct Finto {
    void* handle = dlopen(libreria_finta.c_str(), RTLD_NOW | RTLD_LOCAL);
    void (*scenario)(const char*) = nullptr;
    int (*vivi)() = nullptr;
    Finto() {
        if (!handle) return;
        scenario = reinterpret_cast<void (*)(const char*)>(dlsym(handle, "decklink_finto_scenario"));
        vivi = reinterpret_cast<int (*)()>(dlsym(handle, "decklink_finto_vivi"));
    }
    ~Finto() {
        if (scenario) scenario(nullptr);
        if (handle) dlclose(handle);
    }
};

struct CasoPorta {
    const char* nome;
    const char* modello;
    bool ingresso;
    int64_t connessioni;
    bool rileva_formato;
};

struct Atteso {
    std::string nome;
    bool ingresso;
    std::string connettori;
    std::string modello;
    bool rileva_formato;
};

std::vector<Atteso> leggi(DriverCattura& driver) {
    std::vector<Atteso> r;
    for (const Porta& p : elenca_porte(driver)) {
        Atteso a{p.nome, p.ingresso, p.connettori, "", false};
        EXPECT_TRUE(riuscito(p.dispositivo->GetModelName(a.modello)));
        if (AttributiProfilo* at = p.dispositivo->attributi())
            EXPECT_TRUE(riuscito(at->GetFlag(attributo_rileva_formato, a.rileva_formato)));
        r.push_back(a);
    }
    return r;
}

std::string script(const std::vector<CasoPorta>& porte) {
    std::string s;
    for (const CasoPorta& p : porte) {
        if (!s.empty()) s += ';';
        s += std::string(p.nome) + '|' + p.modello + '|' + (p.ingresso ? "1" : "2") + '|' +
             std::to_string(p.connessioni) + '|' + std::to_string(interfaccia_pcie) + '|' +
             (p.rileva_formato ? "1" : "0") + "|1";
    }
    return s;
}

}  // namespace

TEST(DriverDeckLink, ListsTheSamePortsAsTheSimulatedCard) {
    Finto finto;
    ASSERT_TRUE(finto.scenario && finto.vivi) << libreria_finta;
    const std::vector<std::vector<CasoPorta>> casi = {
        {},
        {{"Card (10)", "Quad", true, connessione_hdmi, true},
         {"Card (2)", "Quad", true, connessione_sdi | connessione_hdmi, false},
         {"Card (1)", "Mini", false, 0, false}},
        {{"Ünïcode Port", "Model ✓", true, connessione_sdi, true}},
    };
    for (const auto& caso : casi) {
        ScenarioScheda s;
        for (const CasoPorta& p : caso) {
            PortaSimulata ps;
            ps.nome = p.nome;
            ps.modello = p.modello;
            ps.ingresso = p.ingresso;
            ps.connessioni = p.connessioni;
            ps.rileva_formato = p.rileva_formato;
            s.porte.push_back(ps);
        }
        SchedaSimulata simulata(s);
        const std::vector<Atteso> attesi = leggi(simulata);

        finto.scenario(script(caso).c_str());
        std::string errore;
        {
            std::unique_ptr<DriverCattura> driver = apri_driver_decklink(errore, libreria_finta);
            ASSERT_TRUE(driver) << errore;
            const std::vector<Atteso> dati = leggi(*driver);
            ASSERT_EQ(dati.size(), attesi.size());
            for (size_t i = 0; i < dati.size(); ++i) {
                SCOPED_TRACE(attesi[i].nome);
                EXPECT_EQ(dati[i].nome, attesi[i].nome);
                EXPECT_EQ(dati[i].ingresso, attesi[i].ingresso);
                EXPECT_EQ(dati[i].connettori, attesi[i].connettori);
                EXPECT_EQ(dati[i].modello, attesi[i].modello);
                EXPECT_EQ(dati[i].rileva_formato, attesi[i].rileva_formato);
            }
        }
        EXPECT_EQ(finto.vivi(), 0) << "every reference is released with the driver";
    }
}

TEST(DriverDeckLink, AttributesAsTheDriverGivesThem) {
    Finto finto;
    ASSERT_TRUE(finto.scenario && finto.vivi);
    finto.scenario(("Bare|M|1|1|0|1|0;Failing|M|1|2|" + std::to_string(interfaccia_usb) + "|x|1").c_str());
    std::string errore;
    {
        std::unique_ptr<DriverCattura> driver = apri_driver_decklink(errore, libreria_finta);
        ASSERT_TRUE(driver) << errore;
        const std::vector<Porta> porte = elenca_porte(*driver);
        ASSERT_EQ(porte.size(), 2u);
        // Without the attributes interface the port is listed, but not as an input.
        EXPECT_EQ(porte[0].nome, "Bare");
        EXPECT_EQ(porte[0].dispositivo->attributi(), nullptr);
        EXPECT_FALSE(porte[0].ingresso);
        EXPECT_EQ(porte[0].dispositivo->input(), nullptr);

        AttributiProfilo* a = porte[1].dispositivo->attributi();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(porte[1].connettori, "HDMI");
        int64_t bus = 0;
        EXPECT_EQ(a->GetInt(attributo_interfaccia, bus), scheda_ok);
        EXPECT_EQ(bus, interfaccia_usb);
        int64_t canali = 0;
        EXPECT_EQ(a->GetInt(attributo_canali_audio_max, canali), scheda_ok);
        EXPECT_EQ(canali, 16);
        // A failed query keeps the driver's own Linux code (E_FAIL is 0x80000008 there).
        bool rileva = true;
        EXPECT_EQ(a->GetFlag(attributo_rileva_formato, rileva), 0x80000008u);

        std::unique_ptr<InfoApi> info = driver->crea_info_api();
        ASSERT_TRUE(info);
        std::string versione;
        EXPECT_EQ(info->GetString(info_versione, versione), scheda_ok);
        EXPECT_EQ(versione, "11.6 (fake)");
    }
    EXPECT_EQ(finto.vivi(), 0);
}

TEST(DriverDeckLink, AMissingOrForeignLibraryIsAbsentWithTheReason) {
    std::string errore;
    EXPECT_FALSE(apri_driver_decklink(errore, std::string(DECKLINK_FINTO_DIR) + "/libNotThere.so"));
    EXPECT_NE(errore.find("libNotThere.so"), std::string::npos) << errore;

    // A library that loads but is not the driver.
    EXPECT_FALSE(apri_driver_decklink(errore, "libm.so.6"));
    EXPECT_NE(errore.find("CreateDeckLinkIteratorInstance_0004"), std::string::npos) << errore;
}

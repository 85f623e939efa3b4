// The DeckLink adapter on the fake driver library, and the same listing cases
// on the simulated card, so both sides of the capture seam answer alike.
#include "capture/driver_decklink.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "capture/ingresso.h"
#include "capture/orologio.h"
#include "capture/porte.h"
#include "capture/scheda_simulata.h"
#include "support/decklink_finto.h"
#include "support/processo.h"

namespace {


// One row describes a port for both sides: it is copied into a PortaSimulata and written by
// script() as text for the fake library, so the two cannot drift apart.
struct CasoPorta {
    const char* nome;
    const char* modello;
    bool ingresso;
    // A mask of connessione_ bits: SDI and HDMI can be combined, and 0 stands for no connector.
    int64_t connessioni;
    bool rileva_formato;
};

// What leggi() reads back from a driver, in a form that holds no device pointer and can be
// compared field by field.
struct Atteso {
    std::string nome;
    bool ingresso;
    std::string connettori;
    std::string modello;
    bool rileva_formato;
};

// Takes the ports in the order elenca_porte() gives them, then asks the device itself for the
// model and for format detection. A device without attributes keeps the flag at false instead of
// failing.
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

// Ports are joined by semicolons and fields by bars: name, model, 1 for an input or 2 for an
// output, connector mask, bus, format detection, and a last 1 that gives the port its attributes
// interface. The row "Card (1)" thus starts as "Card (1)|Mini|2|0|".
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

// The simulated card supplies the expected values and the fake library is measured against them,
// so the test holds the two adapters to each other and not to a fixed list.
TEST(DriverDeckLink, ListsTheSamePortsAsTheSimulatedCard) {
    Finto finto;
    // Both entry points are called further down, so the test stops here if one could not be found.
    ASSERT_TRUE(finto.scenario && finto.vivi) << libreria_finta;
    // The cases cover no ports, ports given out of order with mixed connectors and an output, and
    // names beyond ASCII that must come through unchanged.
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

        // The scenario is handed over before the driver is opened, so the devices of this case are
        // in place when the listing asks for them.
        finto.scenario(script(caso).c_str());
        std::string errore;
        {
            // The driver lives in this inner block so that the count of live objects is read after
            // it has been destroyed; read inside, the count would include references still rightly
            // held.
            std::unique_ptr<DriverCattura> driver = apri_driver_decklink(errore, libreria_finta);
            ASSERT_TRUE(driver) << errore;
            const std::vector<Atteso> dati = leggi(*driver);
            // A difference in length must end the test, because the loop below uses one index for
            // both lists.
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
    // The first port ends in 0, which takes away its attributes interface. The second has x where
    // the format detection flag belongs, which makes that query fail while the others still
    // answer.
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

        // Both porte and info are declared after the driver, so they are destroyed before it, and
        // the count below is taken once all three are gone.
        std::unique_ptr<InfoApi> info = driver->crea_info_api();
        ASSERT_TRUE(info);
        std::string versione;
        EXPECT_EQ(info->GetString(info_versione, versione), scheda_ok);
        EXPECT_EQ(versione, "11.6 (fake)");
    }
    EXPECT_EQ(finto.vivi(), 0);
}

// Only a library that is nowhere is absent; one that is there and does not
// load, or is not the driver, is a driver that fails, with the reason.
TEST(DriverDeckLink, AMissingLibraryIsAbsentAFailingOneIsNot) {
    CartellaTemporanea cartella;
    // An empty file under the driver's own name: the loader finds it but has nothing to load,
    // which is the case that must not be reported as absent.
    const std::string vuota = cartella.percorso + "/libDeckLinkAPI.so";
    std::FILE* f = std::fopen(vuota.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    // The first two rows differ in how the library is looked for: a full path is opened directly,
    // while a bare name goes through the loader's search path. Both must end as absent, with the
    // name in the error text.
    const struct {
        std::string libreria;
        bool assente;
        std::string nel_testo;
    } casi[] = {
        {std::string(DECKLINK_FINTO_DIR) + "/libNotThere.so", true, "libNotThere.so"},
        {"libNotThereEither.so", true, "libNotThereEither.so"},
        {vuota, false, vuota},                                        // damaged: it does not load
        {"libm.so.6", false, "CreateDeckLinkIteratorInstance_0004"},  // loads, but is not the driver
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.libreria);
        std::string errore;
        // Starts as the opposite of the expected answer, so a call that leaves the flag untouched
        // fails the check.
        bool assente = !c.assente;
        EXPECT_FALSE(apri_driver_decklink(errore, c.libreria, &assente));
        EXPECT_EQ(assente, c.assente);
        EXPECT_NE(errore.find(c.nel_testo), std::string::npos) << errore;
    }
}

namespace {

// Waits (with a generous hang guard) until the input has counted n frames.
bool attendi_fotogrammi(const Ingresso& i, int64_t n) {
    // A steady clock keeps the limit right even if the system time is changed during the wait.
    const auto fine = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (i.fotogrammi() < n && std::chrono::steady_clock::now() < fine)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The count is read once more after the loop, so a frame that arrives just as the time runs
    // out still counts.
    return i.fotogrammi() >= n;
}

}  // namespace

// What only the real driver's side has: older interface generations, the
// driver's own Linux result codes, a question that fails.
TEST(DriverDeckLink, CapturesThroughEveryGenerationAndShowsTheDriversCodes) {
    Finto finto;
    ASSERT_TRUE(finto.scenario && finto.vivi);
    // A row leads to one of three endings: a refusal when the input is opened, a refusal when the
    // streams start, or frames that arrive with the expected timecodes.
    const struct {
        const char* opzioni;
        const char* attributi;
        std::string rifiuto;  // after the port name; empty: frames arrive
        bool avvio;           // StartStreams succeeds
    } casi[] = {
        {"gen=11.6,tc=10:00:00:00", "1", "", true},
        {"gen=11.5.1,tc=10:00:00:00", "1", "", true},
        {"gen=11.4,tc=10:00:00:00", "1", "", true},
        // Only the older attributes interface: still an input, format detection read from it.
        {"tc=10:00:00:00", "10.11", "", true},
        // The question fails: the card is tried anyway.
        {"supporto=x,tc=10:00:00:00", "1", "", true},
        // Linux's E_FAIL, shown as the driver gave it.
        {"rifiuta=80000008", "1", ": EnableVideoInput refused (0x80000008), input in use?", true},
        {"avvio=80000009", "1", "", false},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.opzioni);
        // The options are an eighth field after the seven that script() writes, themselves
        // separated by commas.
        finto.scenario((std::string("Port (1)|Fake|1|1|0|1|") + c.attributi + "|" + c.opzioni).c_str());
        {
            std::string errore;
            std::unique_ptr<DriverCattura> driver = apri_driver_decklink(errore, libreria_finta);
            ASSERT_TRUE(driver) << errore;
            const std::vector<Porta> porte = elenca_porte(*driver);
            ASSERT_EQ(porte.size(), 1u);
            EXPECT_TRUE(porte[0].ingresso);
            EXPECT_EQ(porte[0].connettori, "SDI");
            // Declared after the ports and before the input that receives it, so destruction runs
            // backwards: input, clock, ports, driver.
            Orologio orologio(25);
            Ingresso ingresso(porte[0].dispositivo, porte[0].nome, orologio);
            const bool aperto = ingresso.apri(modo_hd1080p25, 2, errore);
            if (!c.rifiuto.empty()) {
                EXPECT_FALSE(aperto);
                EXPECT_EQ(errore, "Port (1)" + c.rifiuto);
                continue;
            }
            ASSERT_TRUE(aperto) << errore;
            if (!c.avvio) {
                EXPECT_FALSE(ingresso.avvia_flussi(errore));
                // Unlike the refusal of EnableVideoInput, this message carries no result code,
                // although the scenario sets one.
                EXPECT_EQ(errore, "Port (1): StartStreams refused");
                continue;
            }
            ASSERT_TRUE(ingresso.avvia_flussi(errore)) << errore;
            ASSERT_TRUE(attendi_fotogrammi(ingresso, 3));
            // The input is closed before its state is read, so the last timecode and the frame
            // count below are compared at rest and not while frames still arrive.
            ingresso.chiudi();
            EXPECT_TRUE(ingresso.segnale());
            EXPECT_TRUE(ingresso.tc_dal_segnale());
            // The signal starts at 10:00:00:00, which is 36000 seconds times 25, or frame 900000.
            // The first frame has that number, so after 3 frames the last timecode is 900002.
            EXPECT_EQ(ingresso.ultimo_tc(), 900000 + ingresso.fotogrammi() - 1);
        }
        EXPECT_EQ(finto.vivi(), 0);
    }
}

namespace {

// Writes down the timecodes of every format a frame answers, and can hold
// one callback so that StopStreams meets it.
class Timecodes : public CallbackIngresso {
  public:
    // The members are atomic because the callback writes them while the test thread polls them.
    std::atomic<int> fotogrammi{0};
    // Three states share one number: -2 until a frame has come, -1 when the frame had no timecode
    // of that format, and from 0 upwards the timecode as a frame number.
    std::atomic<int> rp188{-2}, vitc{-2}, seriale{-2};
    // True while a held callback is sleeping; this is how the test knows that StopStreams will
    // meet one.
    std::atomic<bool> dentro{false};
    std::atomic<bool> trattieni{false};
    CodiceScheda VideoInputFormatChanged(uint32_t, const ModoVisualizzazione*, uint32_t) override {
        return scheda_ok;
    }
    CodiceScheda VideoInputFrameArrived(FotogrammaVideo* f, PacchettoAudio*) override {
        rp188 = leggi(*f, timecode_rp188_qualsiasi);
        vitc = leggi(*f, timecode_vitc);
        seriale = leggi(*f, timecode_seriale);
        // Counted after the three timecodes are stored, so a thread that sees the new count also
        // finds values from that frame or a later one.
        ++fotogrammi;
        // Reading and clearing the request in one step means that one request holds a single
        // callback; the frames after it pass without delay.
        if (trattieni.exchange(false)) {
            dentro = true;
            // Long enough for the test, which polls every millisecond, to notice the callback and
            // call StopStreams while it is still inside.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            dentro = false;
        }
        return scheda_ok;
    }
    // Gives the timecode as a frame number at 25 fps, so 01:00:00:00 becomes 90000. A failed query
    // and a missing timecode object both give -1.
    static int leggi(FotogrammaVideo& f, uint32_t formato) {
        const TimecodeScheda* t = nullptr;
        if (f.GetTimecode(formato, t) != scheda_ok || !t) return -1;
        uint8_t h, m, s, fr;
        t->GetComponents(h, m, s, fr);
        return ((h * 60 + m) * 60 + s) * 25 + fr;
    }
};

}  // namespace

TEST(DriverDeckLink, TimecodeFormatsAndAStopThatWaitsWhateverTheDriverDoes) {
    Finto finto;
    ASSERT_TRUE(finto.scenario && finto.vivi);
    // VITC only, and a driver whose StopStreams does not wait for its callbacks.
    finto.scenario("Port (1)|Fake|1|1|0|1|1|tc=01:00:00:00,tc_formato=vitc,ferma_subito=1");
    {
        std::string errore;
        std::unique_ptr<DriverCattura> driver = apri_driver_decklink(errore, libreria_finta);
        ASSERT_TRUE(driver) << errore;
        const std::vector<Porta> porte = elenca_porte(*driver);
        ASSERT_EQ(porte.size(), 1u);
        // The device input is driven directly, without Ingresso, so that what is seen of
        // StopStreams is the adapter's own behaviour.
        InputDispositivo* in = porte[0].dispositivo->input();
        ASSERT_NE(in, nullptr);
        Timecodes t;
        ASSERT_EQ(in->EnableVideoInput(modo_hd1080p25, formato_8bit_yuv, ingresso_senza_flag), scheda_ok);
        // The callback is in place before the streams start, so the first frame already has a
        // receiver.
        ASSERT_EQ(in->SetCallback(&t), scheda_ok);
        ASSERT_EQ(in->StartStreams(), scheda_ok);
        // One deadline serves both waits below, so together they cannot take more than about 30
        // seconds.
        const auto fine = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (t.fotogrammi < 2 && std::chrono::steady_clock::now() < fine)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(t.fotogrammi.load(), 2);
        EXPECT_EQ(t.rp188.load(), -1);
        EXPECT_EQ(t.seriale.load(), -1);
        // At least two frames have been counted from 90000, so the latest is 90001 or higher; more
        // may have arrived between the wait and this check.
        EXPECT_GE(t.vitc.load(), 90000 + 1);

        t.trattieni = true;
        while (!t.dentro && std::chrono::steady_clock::now() < fine)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(t.dentro.load());
        // The fake driver would return at once here, so the waiting has to come from the adapter:
        // the held callback must have cleared its mark before this call returns.
        EXPECT_EQ(in->StopStreams(), scheda_ok);
        EXPECT_FALSE(t.dentro.load()) << "StopStreams returned while a callback was running";
        const int dopo = t.fotogrammi;
        // At 25 fps a frame lasts 40 ms, so a stream that was still running would have added about
        // three frames in this time.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        EXPECT_EQ(t.fotogrammi.load(), dopo) << "a callback after StopStreams";
        // The receiver is declared after the driver and destroyed before it, so the pointer to it
        // is withdrawn here while it still exists.
        EXPECT_EQ(in->SetCallback(nullptr), scheda_ok);
        EXPECT_EQ(in->DisableVideoInput(), scheda_ok);
    }
    EXPECT_EQ(finto.vivi(), 0);
}

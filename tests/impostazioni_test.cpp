/*
 * Checks the settings record through its whole life: written as JSON text, read back, changed by a
 * form request and kept in a file in the user's folder. Most tests are tables in which small
 * Modifica functions build the starting and the expected record, and both records are compared
 * through testo_impostazioni, whose exact layout is pinned first. Reading and applying differ:
 * leggi_impostazioni repairs or resets bad values without a message, while applica keeps the old
 * value and adds to an error text.
 */
#include "settings/impostazioni.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "common/cartelle.h"
#include "common/json.h"
#include "support/processo.h"

namespace {

using Modifica = std::function<void(Impostazioni&)>;
// As a starting state this means the defaults; as an expected change it means that nothing more
// changes.
const Modifica niente = [](Impostazioni&) {};

// Sets mode and codec together, because a bitrate is valid only for its own mode: 185, 120 and 36
// for HD, 728, 481 and 149 for UHD. The lambda keeps the modo pointer, so pass a string literal.
Modifica codifica(const char* modo, int mbit) {
    return [=](Impostazioni& i) {
        i.modo = modo;
        i.mbit = mbit;
    };
}

// Starts from the defaults, so a case names only the fields it cares about.
Impostazioni con(const Modifica& m) {
    Impostazioni imp;
    m(imp);
    return imp;
}

// Every field set to a value that differs from the default.
Impostazioni piena() {
    // Each value must also be one that leggi_impostazioni accepts, or the round trip would fail:
    // 149 is a UHD codec and so fits 2160p25. The quotes, backslashes, tab and UTF-8 letter are
    // there to exercise the JSON escaping.
    return con([](Impostazioni& i) {
        i.cartella = "D:\\Eventi\\Q\"4\"";
        i.nome = "Concerto \xc3\xa8";
        i.modo = "2160p25";
        i.mbit = 149;
        i.audio = 16;
        i.resolve = false;
        i.atem = "010.001.000.255";
        i.hyperdeck = "10.0.0.9";
        i.porta = 9000;
        i.ritardi = "Cam 1=3|Cam 2=25";
        i.tracce = "Cam 1=Wide|-Cam 2";
        i.setup = "studio.1";
        i.abbinamenti_hd = "{'a':1}\ttab";
    });
}

}  // namespace

// Pins key order, indentation and the final newline. Backslashes and quotes are escaped and a tab
// becomes \t, while UTF-8 bytes pass unchanged.
TEST(TestoImpostazioni, ByteExactLayout) {
    EXPECT_EQ(testo_impostazioni(Impostazioni{}),
              "{\n"
              "  \"cartella\": \"\",\n"
              "  \"nome\": \"\",\n"
              "  \"modo\": \"1080p25\",\n"
              "  \"mbit\": 185,\n"
              "  \"audio\": 2,\n"
              "  \"resolve\": true,\n"
              "  \"atem\": \"\",\n"
              "  \"hyperdeck\": \"\",\n"
              "  \"porta\": 8811,\n"
              "  \"ritardi\": \"\",\n"
              "  \"tracce\": \"\",\n"
              "  \"setup\": \"\",\n"
              "  \"abbinamenti_hd\": \"\"\n"
              "}\n");
    EXPECT_EQ(testo_impostazioni(piena()),
              "{\n"
              "  \"cartella\": \"D:\\\\Eventi\\\\Q\\\"4\\\"\",\n"
              "  \"nome\": \"Concerto \xc3\xa8\",\n"
              "  \"modo\": \"2160p25\",\n"
              "  \"mbit\": 149,\n"
              "  \"audio\": 16,\n"
              "  \"resolve\": false,\n"
              "  \"atem\": \"010.001.000.255\",\n"
              "  \"hyperdeck\": \"10.0.0.9\",\n"
              "  \"porta\": 9000,\n"
              "  \"ritardi\": \"Cam 1=3|Cam 2=25\",\n"
              "  \"tracce\": \"Cam 1=Wide|-Cam 2\",\n"
              "  \"setup\": \"studio.1\",\n"
              "  \"abbinamenti_hd\": \"{'a':1}\\ttab\"\n"
              "}\n");
}

TEST(LeggiImpostazioni, RoundTrip) {
    // Starts from the defaults, which differ from piena() in each field, so a key that was not
    // read would show up.
    Impostazioni letta;
    leggi_impostazioni(letta, testo_impostazioni(piena()));
    EXPECT_EQ(testo_impostazioni(letta), testo_impostazioni(piena()));
}

TEST(LeggiImpostazioni, ReadingRules) {
    // Each document is read over the full record. What a document without any
    // usable value leaves: mode, audio and port keep their values, the codec
    // falls to the mode's first, "resolve" is true, every text is emptied.
    const Modifica svuotata = [](Impostazioni& i) {
        // The copy is needed because the next line wipes the record it was taken from.
        const Impostazioni prima = i;
        i = Impostazioni{};
        i.modo = prima.modo;
        // First codec of 2160p25, the mode piena() holds. For an HD record the first would be 185.
        i.mbit = 728;
        i.audio = prima.audio;
        i.porta = prima.porta;
    };
    // In the case with bad values, 1080i50 leaves the mode at 2160p25, "99" becomes 728, audio 4
    // leaves 16 and port 65536 leaves 9000.
    const struct {
        const char* nome;
        std::string documento;
        Modifica atteso;  // applied after `svuotata`
    } casi[] = {
        {"empty object", "{}", niente},
        {"not JSON", "garbage", niente},
        {"HD codec in UHD moves to its partner", R"({"modo":"2160p25","mbit":120,"resolve":"FALSE"})",
         [](Impostazioni& i) { i.mbit = 481; }},  // only exactly false counts
        {"UHD codec in HD", R"({"modo":"1080p25","mbit":149,"resolve":false})",
         [](Impostazioni& i) {
             i.modo = "1080p25";
             // A codec of the other family moves to its partner instead of the mode's first: 149
             // becomes 36 here, and 120 became 481 in the case above.
             i.mbit = 36;
             i.resolve = false;
         }},
        {"unknown mode and codec, bad values",
         R"({"modo":"1080i50","mbit":"99","audio":4,"porta":65536,"atem":"1.2.3"})",
         [](Impostazioni& i) { i.atem = "1.2.3"; }},  // addresses are not tested when read
        {"limits", R"({"audio":8,"porta":65535,"mbit":149,"resolve":"false"})",
         [](Impostazioni& i) {
             i.mbit = 149;
             i.audio = 8;
             // The highest port accepted; the case above has 65536 refused, and the two cases
             // below set the lower limit between 0 and 1.
             i.porta = 65535;
             i.resolve = false;  // the lookup gives a string's content
         }},
        {"port zero, negative audio", R"({"porta":0,"audio":-2})", niente},
        {"port 1", R"({"porta":1})", [](Impostazioni& i) { i.porta = 1; }},
    };
    for (const auto& c : casi) {
        // Reading over a full record shows which fields are kept and which are reset; over the
        // defaults the two would look the same.
        Impostazioni letta = piena();
        leggi_impostazioni(letta, c.documento);
        Impostazioni attesa = piena();
        // Must come before the case's own change, which it would otherwise wipe.
        svuotata(attesa);
        c.atteso(attesa);
        EXPECT_EQ(testo_impostazioni(letta), testo_impostazioni(attesa)) << c.nome;
    }
    Impostazioni predefinite;
    leggi_impostazioni(predefinite, "{}");  // the defaults read back as defaults
    EXPECT_EQ(testo_impostazioni(predefinite), testo_impostazioni(Impostazioni{}));
}

TEST(Applica, Fields) {
    // The codec is judged against the mode the request ends up with, whatever the order of the
    // fields: mbit=120 alone is refused on a UHD record, but mbit=120&modo=1080p25 is accepted. A
    // change of mode alone moves the codec to its partner, 120 to 481 and back.
    const struct {
        // URL-encoded, and decoded before it is checked: Cam+1%3DWide%7C-Cam+2 is stored as "Cam
        // 1=Wide|-Cam 2". A camera name with %7C or %3D is refused, since | and = separate the
        // entries of the delay list.
        const char* form;
        // Builds the record before the request, starting from the defaults.
        Modifica prima;
        // The whole expected text, empty when nothing is refused. Each message ends in a full stop
        // and a space, so several can be joined as they are.
        std::string errore;
        // Applied on top of prima, so niente says that the request leaves the record as it was.
        Modifica dopo;
    } casi[] = {
        {"mbit=120", codifica("2160p25", 728), "UHD: DNxHR HQ, SQ or LB. ", niente},
        {"mbit=120&modo=1080p25", codifica("2160p25", 728), "", codifica("1080p25", 120)},
        {"mbit=728", niente, "HD: DNxHD 185, 120 or 36. ", niente},
        {"modo=2160p25", [](Impostazioni& i) { i.mbit = 120; }, "", codifica("2160p25", 481)},
        {"modo=1080p25", codifica("2160p25", 481), "", codifica("1080p25", 120)},
        {"modo=720p50&mbit=36", niente, "unsupported format. ", [](Impostazioni& i) { i.mbit = 36; }},
        {"audio=4", niente, "audio: 2, 8 or 16 channels, never less than 2. ", niente},
        {"audio=16", niente, "", [](Impostazioni& i) { i.audio = 16; }},
        {"audio=", niente, "audio: 2, 8 or 16 channels, never less than 2. ", niente},
        {"atem=192.168.1.256", niente, "invalid ATEM address. ", niente},
        {"atem=1.2.3", niente, "invalid ATEM address. ", niente},
        {"atem=1.2.3.4.", niente, "invalid ATEM address. ", niente},
        {"atem=1..2.3", niente, "invalid ATEM address. ", niente},
        {"atem=1.2.3.0004", niente, "invalid ATEM address. ", niente},
        {"atem=010.001.000.255", niente, "", [](Impostazioni& i) { i.atem = "010.001.000.255"; }},
        {"atem=", [](Impostazioni& i) { i.atem = "1.2.3.4"; }, "", [](Impostazioni& i) { i.atem = ""; }},
        {"hyperdeck=a.b.c.d", niente, "invalid HyperDeck address. ", niente},
        {"hyperdeck=10.0.0.2", niente, "", [](Impostazioni& i) { i.hyperdeck = "10.0.0.2"; }},
        {"resolve=false", niente, "", [](Impostazioni& i) { i.resolve = false; }},
        {"resolve=0", [](Impostazioni& i) { i.resolve = false; }, "",
         [](Impostazioni& i) { i.resolve = true; }},
        {"ritardo=Cam+1&fotogrammi=0", [](Impostazioni& i) { i.ritardi = "Cam 1=4|Cam 2=2"; }, "",
         [](Impostazioni& i) { i.ritardi = "Cam 2=2"; }},
        {"ritardo=Cam+1&fotogrammi=26", [](Impostazioni& i) { i.ritardi = "Cam 1=4"; },
         "delay: 0 to 25 frames. ", niente},
        {"ritardo=Cam+1&fotogrammi=-3", niente, "delay: 0 to 25 frames. ", niente},
        {"ritardo=Cam+1&fotogrammi=", niente, "delay: 0 to 25 frames. ", niente},
        {"ritardo=Cam+1", niente, "delay: 0 to 25 frames. ", niente},
        {"ritardo=A%7CB&fotogrammi=3", niente, "invalid input. ", niente},
        {"ritardo=A%3DB&fotogrammi=3", niente, "invalid input. ", niente},
        {"ritardo=&fotogrammi=99", niente, "invalid input. delay: 0 to 25 frames. ", niente},
        {"ritardo=Cam+1&fotogrammi=0025", [](Impostazioni& i) { i.ritardi = "Cam 1=4|Cam 2=2"; }, "",
         [](Impostazioni& i) { i.ritardi = "Cam 2=2|Cam 1=25"; }},  // the entry moves to the end
        {"tracce=Cam+1%3DWide%7C-Cam+2", niente, "", [](Impostazioni& i) { i.tracce = "Cam 1=Wide|-Cam 2"; }},
        {"tracce=a%22b", niente, "invalid track list. ", niente},
        {"tracce=a%5Cb", niente, "invalid track list. ", niente},
        {"tracce=a%1Fb", niente, "invalid track list. ", niente},
        {"abbinamenti_hd=%0A", niente, "invalid HyperDeck assignments. ", niente},
        {"abbinamenti_hd=x", niente, "", [](Impostazioni& i) { i.abbinamenti_hd = "x"; }},
        {"cartella=%2Fmedia%2Fregia", niente, "", [](Impostazioni& i) { i.cartella = "/media/regia"; }},
        {"nome=", [](Impostazioni& i) { i.nome = "old"; }, "", [](Impostazioni& i) { i.nome = ""; }},
        {"nome=Prova+%C3%A8", niente, "", [](Impostazioni& i) { i.nome = "Prova \xc3\xa8"; }},
        // Two refused fields join their messages and keep their values; the
        // other fields of the request still apply.
        {"nome=a%2Fb&audio=3&atem=1.2.3.4&cartella=X", [](Impostazioni& i) { i.nome = "old"; },
         "the name cannot contain \\ / : * ? \" < > |. audio: 2, 8 or 16 channels, never less than 2. ",
         [](Impostazioni& i) {
             i.atem = "1.2.3.4";
             i.cartella = "X";
         }},
        // "porta" and "setup" are not for requests; fields are whole keys.
        {"porta=9000&setup=x&cognome=a%2Fb&Studio+audio=1", niente, "", niente},
    };
    for (const auto& c : casi) {
        Impostazioni imp = con(c.prima);
        std::string errore;
        applica(imp, c.form, errore);
        // Built from prima again and not from imp, so a refused field that lost its old value is
        // noticed.
        Impostazioni attesa = con(c.prima);
        c.dopo(attesa);
        EXPECT_EQ(errore, c.errore) << c.form;
        EXPECT_EQ(testo_impostazioni(imp), testo_impostazioni(attesa)) << c.form;
    }
}

// Unlike comando_hyperdeck, applica does not clear the text it is given; a caller that wants only
// this request's messages must pass an empty string.
TEST(Applica, ErrorTextIsAppended) {
    Impostazioni imp;
    std::string errore = "before. ";
    applica(imp, "audio=1", errore);
    EXPECT_EQ(errore, "before. audio: 2, 8 or 16 channels, never less than 2. ");
}

TEST(Applica, TrackListLength) {
    // The two sides of the limit: 7999 characters are stored, 8000 are refused.
    for (const size_t n : {size_t{7999}, size_t{8000}}) {
        const std::string lista(n, 'a');
        for (const char* campo : {"tracce", "abbinamenti_hd"}) {
            Impostazioni imp;
            std::string errore;
            applica(imp, std::string(campo) + "=" + lista, errore);
            const std::string& salvato = std::string(campo) == "tracce" ? imp.tracce : imp.abbinamenti_hd;
            // A refused list leaves the field at its default, the empty string, hence the size of
            // 0.
            EXPECT_EQ(salvato.size(), n < 8000 ? n : 0u) << campo << " " << n;
            EXPECT_EQ(errore.empty(), n < 8000) << campo << " " << n;
        }
    }
}

TEST(Ritardi, LookupAndReplace) {
    Impostazioni imp;
    // "Cam" is the start of the two other names and "am 1" the end of one, so a plain substring
    // search would return the wrong delay. The empty entry between the two bars must not disturb
    // the lookup.
    imp.ritardi = "Cam 1=3||Cam 10=7|Cam=5";
    EXPECT_EQ(ritardo_di(imp, "Cam 1"), 3);
    EXPECT_EQ(ritardo_di(imp, "Cam 10"), 7);
    EXPECT_EQ(ritardo_di(imp, "Cam"), 5);
    EXPECT_EQ(ritardo_di(imp, "am 1"), 0);  // names match whole
    EXPECT_EQ(ritardo_di(imp, "Cam 2"), 0);

    imposta_ritardo(imp, "Cam 1", 4);  // moves to the end; the empty entry goes
    EXPECT_EQ(imp.ritardi, "Cam 10=7|Cam=5|Cam 1=4");
    // A value of zero or below removes the entry. No delay and no entry mean the same, as the
    // lookup of an absent name gives 0.
    imposta_ritardo(imp, "Cam", -1);
    EXPECT_EQ(imp.ritardi, "Cam 10=7|Cam 1=4");
    imposta_ritardo(imp, "Cam 10", 0);
    // Removing the last entry must leave an empty string, with no separator behind.
    imposta_ritardo(imp, "Cam 1", 0);
    EXPECT_EQ(imp.ritardi, "");
    imposta_ritardo(imp, "Cam 2", 25);
    EXPECT_EQ(imp.ritardi, "Cam 2=25");
    EXPECT_EQ(ritardo_di(imp, "Cam 2"), 25);
}

TEST(IndirizzoValido, Rule) {
    // Four groups of one to three digits, each at most 255. Empty is valid because it stands for
    // no device; leading zeros pass within three digits, so 010 is accepted but 0004 is not.
    const struct {
        const char* testo;
        bool valido;
    } casi[] = {
        {"", true},
        {"192.168.1.10", true},
        {"010.001.000.255", true},
        {"0.0.0.0", true},
        {"192.168.1.256", false},
        {"1.2.3", false},
        {"1.2.3.4.", false},
        {".1.2.3", false},
        {"1..2.3", false},
        {"1.2.3.0004", false},
        {"1.2.3.4.5", false},
        {"1.2.3.a", false},
        {"1.2.3.4 ", false},
        {"-1.2.3.4", false},
        {"999.1.1.1", false},
    };
    for (const auto& c : casi) EXPECT_EQ(indirizzo_valido(c.testo), c.valido) << c.testo;
}

// The settings file in the per-user folder of a temporary home.
class FileImpostazioni : public ::testing::Test {
  protected:
    // cartella_utente looks at USERPROFILE before HOME, so this alone redirects the settings file.
    // Without it the save below would write to the real user's folder.
    void SetUp() override { setenv("USERPROFILE", casa.percorso.c_str(), 1); }
    // GoogleTest builds a new fixture for each test, so each starts with its own folder and no
    // settings file.
    CartellaTemporanea casa;
};

// An empty USERPROFILE is no folder: HOME is used, never the working folder.
TEST_F(FileImpostazioni, EmptyUserProfileFallsBackToHome) {
    const char* prima = std::getenv("HOME");
    // Copied because the setenv calls below may invalidate the pointer that getenv returned.
    const std::string casa_prima = prima ? prima : "";
    setenv("USERPROFILE", "", 1);
    setenv("HOME", casa.percorso.c_str(), 1);
    const std::filesystem::path trovata = cartella_utente();
    // Puts HOME back before the check; a variable that was absent is removed again, not left
    // empty.
    if (prima) setenv("HOME", casa_prima.c_str(), 1); else unsetenv("HOME");
    EXPECT_EQ(trovata, std::filesystem::path(casa.percorso) / "Pelagora");
}

// The steps build on each other: the record loaded from the saved file is the one that the empty
// file must leave alone.
TEST_F(FileImpostazioni, SaveAndLoad) {
    EXPECT_EQ(percorso_impostazioni(),
              std::filesystem::path(casa.percorso) / "Pelagora" / "impostazioni.json");

    Impostazioni imp;
    carica_impostazioni(imp);  // no file: the defaults stay
    EXPECT_EQ(testo_impostazioni(imp), testo_impostazioni(Impostazioni{}));

    // Nothing in the test creates the subfolder, so the calls themselves have to. The rest needs
    // the file, hence ASSERT.
    ASSERT_TRUE(salva_impostazioni(piena()));
    EXPECT_EQ(leggi_file(percorso_impostazioni()), testo_impostazioni(piena()));
    carica_impostazioni(imp);
    EXPECT_EQ(testo_impostazioni(imp), testo_impostazioni(piena()));

    // An empty file reads as no file.
    ASSERT_TRUE(scrivi_file(percorso_impostazioni(), ""));
    // The record keeps the values of piena(); a file holding "{}" would have emptied its texts
    // instead.
    carica_impostazioni(imp);
    EXPECT_EQ(testo_impostazioni(imp), testo_impostazioni(piena()));
}

/*
 * Feeds argument lists to the command-line parser and compares the return code, the filled
 * structures and the exact message text. Parsing goes through leggi, which starts from fresh
 * structures, so nothing carries over from one list to the next. The parsed options are then
 * passed to scegli_modo and tracce_controlli, which choose the console mode and the number of
 * tracks from them. The help, version and interactive checks take the raw arguments instead and do
 * not need a parse first.
 */
#include <gtest/gtest.h>

#include "app/opzioni.h"

namespace {

// The outcome of one parse. In these tests codice is 0 for an accepted line and 2 for a refused
// one; messaggi can hold a notice even when codice is 0.
struct Lettura {
    int codice;
    Opzioni o;
    FormatoTraccia f;
    std::string messaggi;
};

// leggi_opzioni writes into the structures it is given, so a field no argument touches still shows
// its default in the result.
Lettura leggi(std::vector<std::string> a) {
    Lettura l;
    l.codice = leggi_opzioni(a, l.o, l.f, l.messaggi);
    return l;
}

}  // namespace

// The match is on the whole argument and is case-sensitive: "--helpme" and "-H" do not count,
// while "--help" is found even after another option and its value.
TEST(Opzioni, HelpAndVersionAnywhereOnTheLine) {
    const struct {
        std::vector<std::string> args;
        bool informativa;
        const char* inizio;
    } casi[] = {
        {{"--help"}, true, "Usage:\n"},
        {{"-h"}, true, "Usage:\n"},
        {{"/?"}, true, "Usage:\n"},
        {{"--porte", "(1)", "--help"}, true, "Usage:\n"},
        {{"--version"}, true, "Pelagora 0."},
        {{}, false, ""},
        {{"--elenco"}, false, ""},
        {{"--helpme"}, false, ""},
        {{"-H"}, false, ""},
    };
    for (const auto& c : casi) {
        std::string testo;
        EXPECT_EQ(opzione_informativa(c.args, testo), c.informativa) << ::testing::PrintToString(c.args);
        // rfind with position 0 can match only at the very start, so this is a "starts with" test.
        EXPECT_EQ(testo.rfind(c.inizio, 0), 0u) << testo;
    }
    std::string uso;
    ASSERT_TRUE(opzione_informativa({"--help"}, uso));
    // Every option the console takes is in the usage.
    for (const char* o : {"--porte", "--cartella", "--copie", "--mbit", "--secondi", "--modo", "--atem", "--audio",
                          "--senza-wav", "--hyperdeck", "--controlli", "--tracce", "--secondi-disco", "--forza",
                          "--porta-marker", "--ripara", "--anteprima", "--elenco", "--controllo", "--browser",
                          "--senza-browser", "--version"})
        EXPECT_NE(uso.find(o), std::string::npos) << o;
}

// The function accepts a line only when it holds nothing but interactive options, and a line with
// no arguments qualifies. Between --browser and --senza-browser the last one wins, so the two
// orders give nessuna and browser. Adding --elenco is enough to refuse the line.
TEST(Opzioni, InteractiveHandOver) {
    const struct { std::vector<std::string> args; bool solo, controllo; Apertura apertura; } casi[] = {
        {{}, true, false, Apertura::finestra},
        {{"--browser", "--controllo"}, true, true, Apertura::browser},
        {{"--browser", "--senza-browser"}, true, false, Apertura::nessuna},
        {{"--senza-browser", "--browser"}, true, false, Apertura::browser},
        {{"--browser", "--elenco"}, false, false, Apertura::finestra},
    };
    for (const auto& c : casi) {
        bool controllo = false;
        Apertura a = Apertura::finestra;
        ASSERT_EQ(solo_opzioni_interattive(c.args, controllo, a), c.solo);
        // The two outputs are checked only for an accepted line; what a refused one leaves in them
        // is not fixed here.
        if (!c.solo) continue;
        EXPECT_EQ(controllo, c.controllo);
        EXPECT_EQ(a, c.apertura);
    }
    // Outside the interactive hand-over they are unknown options.
    const auto l = leggi({"--browser", "--elenco"});
    EXPECT_EQ(l.codice, 2);
    EXPECT_EQ(l.messaggi, "unknown option: --browser\n");
}

// Reading stops at the first character that is not a digit, so "12abc" gives 12, and text with no
// leading number gives 0. A mistyped word therefore looks like zero: further down, "--copie none"
// gets the same message as "--copie 0".
TEST(Opzioni, IntegersReadLikeAtol) {
    const struct { const char* testo; long valore; } casi[] = {
        {"12", 12}, {"-3", -3}, {"+7", 7}, {"12abc", 12}, {"abc", 0}, {"", 0}, {" 5", 5},
    };
    for (const auto& c : casi) EXPECT_EQ(intero_opzione(c.testo), c.valore) << c.testo;
}

// Items are split at ';' and empty ones in the middle are kept, but a final ';' opens no further
// item: "A;;B;" gives A, an empty item and B. Each further --porte appends to the list, so C and
// the lone ";" bring it to five.
TEST(Opzioni, PortItems) {
    const auto l = leggi({"--porte", "A;;B;", "--porte", "C", "--porte", ";"});
    ASSERT_EQ(l.codice, 0);
    EXPECT_EQ(l.o.porte, (std::vector<std::string>{"A", "", "B", "C", ""}));
    EXPECT_TRUE(leggi({"--porte", ""}).o.porte.empty());
}

TEST(Opzioni, ValuesAndDefaults) {
    auto l = leggi({});
    EXPECT_EQ(l.o.copie, 1);
    EXPECT_EQ(l.f.mbit, 185);
    EXPECT_EQ(l.f.canali_audio, 2);
    EXPECT_TRUE(l.f.wav);
    EXPECT_EQ(l.f.thread, 4);
    EXPECT_EQ(l.o.porta_marker, 8811);

    l = leggi({"--modo", "2160p25", "--mbit", "149", "--audio", "16", "--senza-wav", "--copie", "2",
               "--cartella", "/tmp/x", "--secondi", "10", "--forza"});
    ASSERT_EQ(l.codice, 0);
    EXPECT_EQ(l.f.larghezza, 3840);
    EXPECT_EQ(l.f.mbit, 149);
    EXPECT_EQ(l.f.canali_audio, 16);
    EXPECT_FALSE(l.f.wav);
    EXPECT_EQ(l.o.copie, 2);
    EXPECT_EQ(l.o.cartella, "/tmp/x");
    EXPECT_TRUE(l.o.forza);
    // A rate the format lacks would still return 0 but leave a notice, so this also shows that 149
    // was accepted as given for 2160p25.
    EXPECT_EQ(l.messaggi, "");

    // A valued option as the last argument takes the empty text.
    l = leggi({"--porte", "a", "--cartella"});
    EXPECT_EQ(l.codice, 0);
    EXPECT_EQ(l.o.cartella, "");
    EXPECT_EQ(scegli_modo(l.o), ModoConsole::manca_cartella);
}

// A bad mode ends the checks at once, so the wrong --audio after it is not reported. A rate
// outside the format is only replaced, with a notice, and the checks go on: "--mbit 50 --audio 3"
// prints both lines and the audio one makes the code 2. An unknown option is reported ahead of a
// bad mode.
TEST(Opzioni, ValidationOrderAndMessages) {
    const struct { std::vector<std::string> args; int codice; std::string messaggi; } casi[] = {
        {{"--modo", "1080P25"}, 2, "unsupported mode: 1080P25\n"},
        {{"--modo", "1080P25", "--audio", "4"}, 2, "unsupported mode: 1080P25\n"},
        {{"--audio", "4"}, 2, "--audio: 2, 8 or 16, never less than 2\n"},
        {{"--audio", "0"}, 2, "--audio: 2, 8 or 16, never less than 2\n"},
        {{"--mbit", "50", "--audio", "3"}, 2,
         "1080p25: 50 is not a codec of this format, using DNxHD 185\n--audio: 2, 8 or 16, never less than 2\n"},
        {{"--modo", "2160p25", "--mbit", "120"}, 0, "2160p25: 120 is not a codec of this format, using DNxHR SQ\n"},
        {{"--elenco", "--bogus", "--modo", "x"}, 2, "unknown option: --bogus\n"},
        {{"--audio", "8"}, 0, ""},
        {{"--copie", "0"}, 2, "--copie: at least 1 copy of each input\n"},
        {{"--copie", "-3"}, 2, "--copie: at least 1 copy of each input\n"},
        {{"--copie", "none"}, 2, "--copie: at least 1 copy of each input\n"},
        {{"--copie", "1"}, 0, ""},
    };
    for (const auto& c : casi) {
        const auto l = leggi(c.args);
        EXPECT_EQ(l.codice, c.codice) << c.messaggi;
        EXPECT_EQ(l.messaggi, c.messaggi);
    }
    // The replacement rate depends on the format: 120 at 2160p25 becomes 481, while 50 at the
    // default 1080p25 becomes 185.
    EXPECT_EQ(leggi({"--modo", "2160p25", "--mbit", "120"}).f.mbit, 481);
    EXPECT_EQ(leggi({"--mbit", "50"}).f.mbit, 185);
}

// When several modes are asked for, repair comes before the checks, the checks before the preview,
// and the preview before the list. With none of them, a line without ports falls back to the list
// even if a folder is given; ports need a folder before recording is chosen.
TEST(Opzioni, ModeChoice) {
    const struct { std::vector<std::string> args; ModoConsole modo; } casi[] = {
        {{"--ripara", "/x", "--controlli", "--anteprima"}, ModoConsole::ripara},
        {{"--controlli", "--anteprima"}, ModoConsole::controlli},
        {{"--anteprima", "--elenco"}, ModoConsole::anteprima},
        {{"--elenco", "--porte", "a", "--cartella", "/x"}, ModoConsole::elenco},
        {{"--cartella", "/x"}, ModoConsole::elenco},
        {{"--porte", "a"}, ModoConsole::manca_cartella},
        {{"--porte", "a", "--cartella", "/x"}, ModoConsole::registrazione},
        {{"--ripara", ""}, ModoConsole::elenco},
    };
    for (const auto& c : casi) EXPECT_EQ(scegli_modo(leggi(c.args).o), c.modo);
}

// Without --tracce the count is ports times copies, here 2 × 2 = 4, and 10 when no port is named.
// An explicit --tracce is used instead.
TEST(Opzioni, TracksForTheChecks) {
    EXPECT_EQ(tracce_controlli(leggi({"--controlli", "--porte", "a;b", "--copie", "2"}).o), 4);
    EXPECT_EQ(tracce_controlli(leggi({"--controlli"}).o), 10);
    EXPECT_EQ(tracce_controlli(leggi({"--controlli", "--tracce", "3"}).o), 3);
}

/*
 * Checks the marker service from the incoming text to the places where a marker shows up: a CSV
 * row, a console echo, a count and a JSON list. inizia starts the file with its header and
 * supplies the timecode source; markers then arrive through aggiungi, da_tastiera or the request
 * route, and text and colour are normalised before the row is written. A marker whose row fails is
 * neither counted nor listed. termina stops new markers but keeps the list until the next inizia.
 * Write failures are provoked in a forked child, because the limits used there cannot be taken
 * back.
 */
#include "markers/marcatore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/json.h"
#include "common/testo.h"
#include "support/processo.h"

namespace {

// Opens the service on a file in a temporary folder. The source given to inizia reads tc at each
// call, so a test moves time by assigning tc; it is atomic because markers are also added from
// several threads. m is declared last and so destroyed first, while tc and the folder still exist.
struct MarcatoreAperto : ::testing::Test {
    CartellaTemporanea cartella;
    std::string file = cartella.percorso + "/marker.csv";
    std::atomic<int32_t> tc{900000 + 30};  // 10:00:01:05 at 25 fps
    Marcatore m{"", 25, [] { return -1; }};

    void SetUp() override {
        m.inizia(file, [this] { return tc.load(); });
    }
};

}  // namespace

TEST(ColoreMarker, TableInEitherLanguageAndAnyCase) {
    const std::pair<const char*, const char*> casi[] = {
        {"ROSSO", "Red"},     {"Red", "Red"},     {"blu", "Blue"},       {"sky", "Sky"}, {"Azzurro", "Sky"},
        {"marrone", "Cocoa"}, {"CREAM", "Cream"}, {"fucsia", "Fuchsia"}, {"orange", ""}, {"", ""},
        {"rosso ", ""},       {"ROSSÖ", ""},
    };
    // Names are matched whole, without trimming, and come back in English. An unknown word gives
    // "", which aggiungi turns into Blue.
    for (const auto& [parola, nome] : casi) EXPECT_EQ(colore_marker(parola), nome) << parola;
}

TEST(Marcatore, ClosedServiceStoresNothing) {
    CartellaTemporanea c;
    Marcatore m("", 25, [] { return 100; });
    EXPECT_FALSE(m.attivo());
    const Marker k = m.aggiungi("x", "red", 3, "network");
    // -1 says the marker was not stored, although the source would have given 100. The colour is
    // normalised all the same.
    EXPECT_EQ(k.fotogramma, -1);
    EXPECT_EQ(k.colore, "Red");
    EXPECT_EQ(m.conteggio(), 0);
    EXPECT_EQ(m.elenco_marker(), "[]");
    EXPECT_TRUE(std::filesystem::is_empty(c.percorso));
}

TEST_F(MarcatoreAperto, RowsListEchoAndCountAgree) {
    EXPECT_TRUE(m.attivo());
    EXPECT_EQ(leggi_file(file), "timecode;colour;duration;source;text\r\n");

    testing::internal::CaptureStdout();
    // Semicolon and tab would split the row into more columns, so they become commas. A duration
    // below 1 is raised to 1, as with 0 here and -5 below.
    const Marker a = m.aggiungi("a;b\tc", "ROSSO", 0, "network");
    tc = 900000 + 31;
    const Marker b = m.aggiungi("say \"hi\" \\o/", "orange", -5, "page");
    const Marker c = m.aggiungi("", "", 50, "keyboard");
    const std::string eco = testing::internal::GetCapturedStdout();

    EXPECT_EQ(a.testo, "a,b,c");
    EXPECT_EQ(a.colore, "Red");
    EXPECT_EQ(a.durata, 1);
    EXPECT_EQ(a.fotogramma, 900030);
    EXPECT_EQ(b.colore, "Blue");
    EXPECT_EQ(b.durata, 1);
    EXPECT_EQ(c.durata, 50);
    EXPECT_EQ(m.conteggio(), 3);

    // The same text takes three forms: the echo and the CSV leave its quotes and backslash as they
    // are, while the JSON list escapes them. An empty text is echoed without the pair of quotes.
    EXPECT_EQ(eco,
              "  marker 1 at 10:00:01:05, Red \"a,b,c\"\n"
              "  marker 2 at 10:00:01:06, Blue \"say \"hi\" \\o/\"\n"
              "  marker 3 at 10:00:01:06, Blue\n");
    EXPECT_EQ(leggi_file(file),
              "timecode;colour;duration;source;text\r\n"
              "10:00:01:05;Red;1;network;a,b,c\r\n"
              "10:00:01:06;Blue;1;page;say \"hi\" \\o/\r\n"
              "10:00:01:06;Blue;50;keyboard;\r\n");
    EXPECT_EQ(m.elenco_marker(),
              "[{\"tc\":900030,\"timecode\":\"10:00:01:05\",\"colore\":\"Red\",\"fonte\":\"network\","
              "\"testo\":\"a,b,c\"},"
              "{\"tc\":900031,\"timecode\":\"10:00:01:06\",\"colore\":\"Blue\",\"fonte\":\"page\","
              "\"testo\":\"say \\\"hi\\\" \\\\o/\"},"
              "{\"tc\":900031,\"timecode\":\"10:00:01:06\",\"colore\":\"Blue\",\"fonte\":\"keyboard\","
              "\"testo\":\"\"}]");
}

// Text from the network or the keyboard reaches the operator's terminal, the
// CSV and the JSON documents: no control character may pass (an escape
// sequence would clear the screen or retitle the terminal, a NUL cut the
// echo short) and the text is always valid UTF-8.
TEST(TestoMarker, ControlCharactersAndBrokenUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* caso;
        // Some literals below are split in two because a hex escape takes as many hex digits as
        // follow: "\x9B2J" would read the 2 as part of the escape.
        std::string testo, atteso;
    } casi[] = {
        {"escape sequences", "\x1b[2J\x1b]0;PWNED\x07X", " [2J ]0,PWNED X"},
        {"NUL", std::string("a\0b", 3), "a b"},
        {"DEL and the other C0 bytes", std::string("\x01\x08\x0b\x0c\x1f\x7f", 6), "      "},
        {"row breakers become commas", "a;b\tc\r\nd", "a,b,c,,d"},
        {"C1 controls (CSI U+009B, U+0080)",
         "x\xC2\x9B"
         "2J\xC2\x80y",
         "x 2J y"},
        {"valid UTF-8 passes", "caffè ✓ 😀 \xC2\xA0", "caffè ✓ 😀 \xC2\xA0"},
        {"stray continuation byte", "a\x80z", "a" + fffd + "z"},
        {"bytes never in UTF-8", "\xC0\xC1\xF5\xFF", fffd + fffd + fffd + fffd},
        {"truncated at the end", "caf\xC3", "caf" + fffd},
        {"truncated before ASCII",
         "\xE2\x9C"
         "ok",
         fffd + "ok"},
        {"overlong", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    };
    // Control characters become one space each, also when they take two bytes as U+009B does.
    // Broken sequences become U+FFFD, one for each part that could not be continued: E2 9C before
    // "ok" is a valid beginning and gives one mark, while in E0 80 AF the 80 may not follow E0, so
    // the three bytes give three.
    for (const auto& c : casi) EXPECT_EQ(testo_marker(c.testo), c.atteso) << c.caso;
}

TEST_F(MarcatoreAperto, HostileTextIsCleanedBeforeStoreEchoAndList) {
    testing::internal::CaptureStdout();
    const Marker k = m.aggiungi("\x1b[2J\x1b]0;PWNED\x07X", "", 1, "network");
    const Marker nul = m.aggiungi(std::string("a\0b\xFF", 4), "", 1, "network");
    const std::string eco = testing::internal::GetCapturedStdout();
    EXPECT_EQ(k.testo, " [2J ]0,PWNED X");
    EXPECT_EQ(nul.testo, "a b\xEF\xBF\xBD");
    EXPECT_EQ(eco,
              "  marker 1 at 10:00:01:05, Blue \" [2J ]0,PWNED X\"\n"
              "  marker 2 at 10:00:01:05, Blue \"a b\xEF\xBF\xBD\"\n");
    EXPECT_EQ(leggi_file(file),
              "timecode;colour;duration;source;text\r\n"
              "10:00:01:05;Blue;1;network; [2J ]0,PWNED X\r\n"
              "10:00:01:05;Blue;1;network;a b\xEF\xBF\xBD\r\n");
    EXPECT_NE(m.elenco_marker().find("\"testo\":\"a b\xEF\xBF\xBD\"}]"), std::string::npos)
        << m.elenco_marker();
    std::string corpo;
    testing::internal::CaptureStdout();
    // Percent codes are decoded before the text is cleaned: %00 becomes a NUL and then a space,
    // %ff an invalid byte and then U+FFFD. Cleaning first would let them through.
    EXPECT_EQ(richiesta_marker(m, "testo=%1b%5b2J%1b%5d0%3bPWNED%07X%00%ff", corpo), 200);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(corpo,
              "{\"marker\":3,\"timecode\":\"10:00:01:05\",\"colore\":\"Blue\",\"testo\":\" [2J ]0,PWNED X "
              "\xEF\xBF\xBD\"}");
}

TEST_F(MarcatoreAperto, TerminaKeepsListUntilNextInizia) {
    testing::internal::CaptureStdout();
    m.aggiungi("one", "", 1, "keyboard");
    m.termina();
    EXPECT_FALSE(m.attivo());
    EXPECT_EQ(m.aggiungi("late", "", 1, "keyboard").fotogramma, -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.conteggio(), 1);
    EXPECT_NE(m.elenco_marker().find("one"), std::string::npos);
    EXPECT_EQ(leggi_file(file).find("late"), std::string::npos);

    // Opening the same file again starts it afresh: the row of "one" is gone and just the header
    // is left.
    m.inizia(file, [] { return 5; });
    EXPECT_EQ(m.conteggio(), 0);
    EXPECT_EQ(m.elenco_marker(), "[]");
    EXPECT_EQ(leggi_file(file), "timecode;colour;duration;source;text\r\n");
}

namespace {

// Files of this process may grow no further than `byte`, as on a full drive;
// writing beyond gives EFBIG instead of a signal.
void limita_file(uintmax_t byte) {
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both lowered, and an ordinary process cannot raise the hard one
    // again, so this belongs in a child process.
    const rlimit r{static_cast<rlim_t>(byte), static_cast<rlim_t>(byte)};
    setrlimit(RLIMIT_FSIZE, &r);
}

// What a row that cannot be written leaves behind, seen from a child process
// (so the child may give up root's rights or meet a full drive).
struct EsitoFiglio {
    // The defaults differ from what the test expects (-1 for fotogramma, 0 for conteggio, 500 for
    // stato), so a child that ended early cannot pass for one that reported correctly.
    int32_t fotogramma = 0;
    std::string errore, elenco, eco, risposta;
    int32_t conteggio = -1;
    int stato = 0;
};

std::string leggi_tutto(int fd) {
    std::string letto;
    char buf[4096];
    // Reading ends when the last write end of the pipe is closed, so a caller must first close its
    // own copy or this would wait for ever. A read error also ends it, with what was read so far.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) letto.append(buf, static_cast<size_t>(n));
    return letto;
}

// Runs `limita` then two markers (one added directly, one through the
// "/marker" route) in a child, and returns what they gave. The child's
// standard output goes to a pipe, which no limit on file sizes touches.
EsitoFiglio in_figlio(Marcatore& m, const std::function<void()>& limita) {
    int tubo[2];
    if (pipe(tubo) != 0) return {};
    const pid_t figlio = fork();
    if (figlio == 0) {
        close(tubo[0]);
        int uscita[2];
        if (pipe(uscita) != 0) _exit(2);
        // Flushed before the redirection, so that text already buffered does not end up in the
        // captured echo.
        std::fflush(stdout);
        dup2(uscita[1], 1);
        // Descriptor 1 is now the one write end the child holds, so close(1) further down is
        // enough to end the reading of the echo.
        close(uscita[1]);
        limita();
        const Marker k = m.aggiungi("applause", "red", 1, "keyboard");
        std::string corpo;
        const int stato = richiesta_marker(m, "testo=x", corpo);
        // Standard output on a pipe is normally buffered in full, so without this flush the echo
        // could still be in memory when descriptor 1 is closed.
        std::fflush(stdout);
        close(1);
        // The child reads its own echo after writing it, so the echo must fit in what the pipe can
        // hold.
        const std::string eco = leggi_tutto(uscita[0]);
        const std::string campi[] = {std::to_string(k.fotogramma),
                                     k.errore,
                                     m.elenco_marker(),
                                     eco,
                                     corpo,
                                     std::to_string(m.conteggio()),
                                     std::to_string(stato)};
        std::string r;
        // 0x1f ends each field instead of standing between them, so empty fields and the last one
        // are found too. Marker text cannot contain it, since control characters have been
        // replaced.
        for (const std::string& c : campi) r += c + '\x1f';
        (void)!write(tubo[1], r.data(), r.size());
        // _exit skips the exit handlers and stream flushing inherited from the test process, which
        // must run just once, in the parent.
        _exit(0);
    }
    // With this copy of the write end open, the read below would not reach the end of the pipe.
    close(tubo[1]);
    const std::string letto = leggi_tutto(tubo[0]);
    close(tubo[0]);
    // Waiting comes after reading: a child blocked on a full pipe could not finish while the
    // parent waited for it.
    waitpid(figlio, nullptr, 0);
    std::vector<std::string> campi;
    for (size_t p = 0, q; (q = letto.find('\x1f', p)) != std::string::npos; p = q + 1)
        campi.push_back(letto.substr(p, q - p));
    // A child that left early through _exit(2) or _exit(3) has sent no fields, and the defaults
    // make the expectations fail.
    if (campi.size() != 7) return {};
    return {std::stoi(campi[0]), campi[1],           campi[2], campi[3], campi[4],
            std::stoi(campi[5]), std::stoi(campi[6])};
}

}  // namespace

// A row that cannot be written is said on the console and in the route's
// answer, and the marker is neither listed nor counted: the summary at the
// end only ever counts what is in the file.
TEST_F(MarcatoreAperto, UnwritableRowIsSaidAndNotCounted) {
    const std::string intestazione = "timecode;colour;duration;source;text\r\n";
    const struct {
        const char* caso;
        std::function<void()> prepara;  // in this process
        // Runs after the fork because it lowers limits or gives up rights for the whole process,
        // which would spoil the cases that follow.
        std::function<void()> limita;   // in the child
        std::string motivo;
    } casi[] = {
        {"read-only file", [&] { std::filesystem::permissions(file, std::filesystem::perms::owner_read); },
         [] {
             // Root writes into read-only files: give its rights up.
             if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
         },
         "Permission denied"},
        {"full drive, nothing fits", [] {}, [&] { limita_file(std::filesystem::file_size(file)); },
         "File too large"},
        {"full drive, half a row fits", [] {}, [&] { limita_file(std::filesystem::file_size(file) + 5); },
         "File too large"},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         },
         [] {}, "Is a directory"},
        {"folder gone",
         [&] { m.inizia(cartella.percorso + "/missing/marker.csv", [this] { return tc.load(); }); }, [] {},
         "No such file or directory"},
    };
    for (const auto& c : casi) {
        std::filesystem::remove_all(file);
        // Needed in each round: it writes a fresh header and resets the count before prepara
        // spoils the file or the path.
        m.inizia(file, [this] { return tc.load(); });
        // Comes after inizia, and the row still fails on the changed permissions or the folder put
        // in its place, so the file is opened by its path for each row and not kept open.
        c.prepara();
        const EsitoFiglio e = in_figlio(m, c.limita);
        EXPECT_EQ(e.fotogramma, -1) << c.caso;
        EXPECT_EQ(e.errore, "marker at 10:00:01:05 not written: marker.csv: " + c.motivo) << c.caso;
        EXPECT_EQ(e.eco, "  ⚠ marker at 10:00:01:05, Red \"applause\" NOT written: marker.csv: " + c.motivo +
                             "\n"
                             "  ⚠ marker at 10:00:01:05, Blue \"x\" NOT written: marker.csv: " +
                             c.motivo + "\n")
            << c.caso;
        EXPECT_EQ(e.conteggio, 0) << c.caso;
        EXPECT_EQ(e.elenco, "[]") << c.caso;
        EXPECT_EQ(e.stato, 500) << c.caso;
        EXPECT_EQ(e.risposta,
                  "{\"errore\":\"marker at 10:00:01:05 not written: marker.csv: " + c.motivo + "\"}")
            << c.caso;
        // In the "half a row" case five bytes of the row do fit, and they must not stay behind:
        // the next row would be joined to them.
        if (std::filesystem::is_regular_file(file)) EXPECT_EQ(leggi_file(file), intestazione) << c.caso;
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    // Writable again: the next marker is the first one.
    std::filesystem::remove_all(file);
    // The last case left m pointing into a missing folder, so the path has to be set again.
    m.inizia(file, [this] { return tc.load(); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.aggiungi("ok", "", 1, "page").fotogramma, 900030);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  marker 1 at 10:00:01:05, Blue \"ok\"\n");
    EXPECT_EQ(m.conteggio(), 1);
}

TEST_F(MarcatoreAperto, TypedLines) {
    struct Caso {
        const char* riga;
        const char* colore;
        const char* testo;
    };
    // The first word is a colour when it matches a name in full; otherwise the whole line is text
    // and the colour is Blue, as with "redish x". One space after the colour is dropped and
    // further ones are kept. One final \r is dropped too, so "two\r\r" leaves "two\r", whose \r
    // then becomes a comma.
    const Caso casi[] = {
        {"red applause", "Red", "applause"},
        {"rosso", "Red", ""},
        {"applause", "Blue", "applause"},
        {"", "Blue", ""},
        {"giallo", "Yellow", ""},
        {"Giallo goal", "Yellow", "goal"},
        {"red  two", "Red", " two"},
        {"redish x", "Blue", "redish x"},
        {"red applause\r", "Red", "applause"},
        {"rosso\r", "Red", ""},
        {"\r", "Blue", ""},
        {"two\r\r", "Blue", "two,"},
    };
    testing::internal::CaptureStdout();
    for (const Caso& c : casi) {
        const Marker k = m.da_tastiera(c.riga);
        EXPECT_EQ(k.colore, c.colore) << c.riga;
        EXPECT_EQ(k.testo, c.testo) << c.riga;
        EXPECT_EQ(k.fonte, "keyboard");
        EXPECT_EQ(k.durata, 1);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.conteggio(), static_cast<int32_t>(std::size(casi)));
}

TEST_F(MarcatoreAperto, ConcurrentMarkersKeepRowsAndEchoInOneOrder) {
    testing::internal::CaptureStdout();
    std::vector<std::thread> fili;
    for (int t = 0; t < 4; ++t)
        fili.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) m.aggiungi("t" + std::to_string(t), "", 1, "network");
        });
    for (auto& f : fili) f.join();
    const std::string eco = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.conteggio(), 200);
    // Every echo number appears once and in order.
    size_t p = 0;
    for (int n = 1; n <= 200; ++n) {
        // The search goes on from the previous match, so a number echoed out of order is not
        // found. The " at" keeps marker 1 from matching marker 10.
        p = eco.find("  marker " + std::to_string(n) + " at", p);
        ASSERT_NE(p, std::string::npos) << n;
    }
    const std::string testo = leggi_file(file);
    // 4 threads × 50 markers give 200 rows, and the header makes 201 lines.
    EXPECT_EQ(std::count(testo.begin(), testo.end(), '\n'), 201);
}

// A flood of long markers: each text is cut to the bound at a character
// boundary, every marker reaches the file and the count, and the list the
// status carries holds only the most recent ones, so its size stays bounded.
TEST_F(MarcatoreAperto, FloodIsBoundedInTheListButWholeInTheFile) {
    // 'è' is two bytes: a cut in its middle must move back to its start.
    const std::string lungo = std::string(2000, 'a') + std::string(3000, 'b');
    std::string accentato;
    for (int i = 0; i < 600; ++i) accentato += "\xC3\xA8";
    const int n = static_cast<int>(marker_in_elenco) * 3;
    testing::internal::CaptureStdout();
    for (int i = 0; i < n; ++i) {
        // Even markers begin with their own number and odd ones do not, so the searches below look
        // for even numbers: with 300 markers and 100 listed, 200 is the oldest in the list, 298
        // the last even one and 198 already dropped.
        const Marker k = m.aggiungi(i % 2 ? accentato : std::to_string(i) + lungo, "red", 1, "network");
        ASSERT_NE(k.fotogramma, -1);
        EXPECT_LE(k.testo.size(), testo_marker_massimo);
        // utf8_valido would replace half a character, so equality shows that the cut fell between
        // characters.
        EXPECT_EQ(k.testo, utf8_valido(k.testo));
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.conteggio(), n);
    const std::string csv = leggi_file(file);
    EXPECT_EQ(static_cast<int>(std::count(csv.begin(), csv.end(), '\n')), n + 1);
    const std::string elenco = m.elenco_marker();
    // The texts contain no brace, so each one counted opens a list entry.
    EXPECT_EQ(static_cast<size_t>(std::count(elenco.begin(), elenco.end(), '{')), marker_in_elenco);
    // The 100 bytes on top of the text bound cover the keys, timecode, colour and source of an
    // entry.
    EXPECT_LT(elenco.size(), marker_in_elenco * (testo_marker_massimo + 100));
    // Markers n-100 … n-1 are listed, oldest first.
    const size_t primo = elenco.find("\"testo\":\"" + std::to_string(n - marker_in_elenco) + "aaa");
    EXPECT_NE(primo, std::string::npos);
    EXPECT_LT(primo, elenco.find("\"testo\":\"" + std::to_string(n - 2) + "aaa"));
    EXPECT_EQ(elenco.find("\"testo\":\"" + std::to_string(n - marker_in_elenco - 2) + "aaa"), std::string::npos);
    // 600 two-byte characters are cut after 250 of them.
    EXPECT_EQ(m.aggiungi(accentato, "", 1, "page").testo, accentato.substr(0, testo_marker_massimo));
}

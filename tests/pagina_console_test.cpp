/*
 * Checks what the browser console is sent: the JSON state in its preview and recording forms, the
 * input number read from a query, and the answers to page, picture and measurement requests. The
 * state documents are compared as text, so key order and spacing count as well as values.
 * Timecodes go in as frame counts at 25 per second and come out as HH:MM:SS:FF.
 */
#include "web/pagina_console.h"

#include <gtest/gtest.h>

#include "web/miniature.h"

// A timecode of -1 is shown as "--", for the document and for a single input alike. 900000 frames
// / 25 = 36000 s, hence 10:00:00:00.
TEST(StatoConsole, PreviewDocument) {
    EXPECT_EQ(
        stato_anteprima(-1, {}, 25),
        "{\"registra\":false,\"inizio\":\"--\",\"timecode\":\"--\",\"tracce\":0,\"persi\":0,\"marker\":0,"
        "\"ingressi\":[]}");
    EXPECT_EQ(stato_anteprima(900000, {{"Card (1)", true, 900001}, {"Card (2)", false, -1}}, 25),
              "{\"registra\":false,\"inizio\":\"--\",\"timecode\":\"10:00:00:00\",\"tracce\":0,\"persi\":0,"
              "\"marker\":0,\"ingressi\":[{\"nome\":\"Card (1)\",\"segnale\":true,\"tc\":\"10:00:00:01\","
              "\"tracce\":0},{\"nome\":\"Card (2)\",\"segnale\":false,\"tc\":\"--\",\"tracce\":0}]}");
}

// Each input reports the number of copies as its tracks, and the total is inputs times copies: 2 ×
// 2 = 4. Frame 900049 is 49 past ten o'clock, one second and 24 frames.
TEST(StatoConsole, RecordingDocument) {
    StatoConsole s;
    s.inizio = 900000;
    s.timecode = 900050;
    s.copie = 2;
    s.persi = 3;
    s.marker = 4;
    EXPECT_EQ(
        stato_registrazione(s, {{"A", true, 900049}, {"B", true, 900050}}, 25),
        "{\"registra\":true,\"inizio\":\"10:00:00:00\",\"timecode\":\"10:00:02:00\",\"tracce\":4,"
        "\"persi\":3,\"marker\":4,\"ingressi\":[{\"nome\":\"A\",\"segnale\":true,\"tc\":\"10:00:01:24\","
        "\"tracce\":2},{\"nome\":\"B\",\"segnale\":true,\"tc\":\"10:00:02:00\",\"tracce\":2}],"
        "\"errori\":[]}");
    // Tracks whose files failed are listed with their errors, escaped.
    s.guasti = {{"A", "write: No space left on device"}, {"B (2)", "file \"x\": gone"}};
    const std::string d = stato_registrazione(s, {{"A", true, 900049}, {"B", true, 900050}}, 25);
    EXPECT_EQ(d.substr(d.find(",\"errori\":")),
              ",\"errori\":[{\"file\":\"A\",\"errore\":\"write: No space left on device\"},"
              "{\"file\":\"B (2)\",\"errore\":\"file \\\"x\\\": gone\"}]}");
}

// The key is recognised only at the start of the query, so "t=5&n=3" gives 0, though a bare "3" is
// read too. A number too large gives -1.
TEST(NumeroIngresso, Cases) {
    const std::pair<const char*, int64_t> casi[] = {
        {"n=2&t=123", 2}, {"", 0}, {"t=5&n=3", 0}, {"3", 3}, {"n=", 0}, {"n=12x", 12}, {"n=99999999999", -1},
    };
    for (const auto& [q, n] : casi) EXPECT_EQ(numero_ingresso(q), n) << q;
}

// Input numbers count from zero: n=1 is the second entry, b, and n=2 is already past the end of
// this list.
TEST(GestoreConsole, PageAndPictures) {
    Miniature a, b;
    const std::vector<Miniature*> m = {&a, &b};
    std::string corpo, tipo = "application/json; charset=utf-8";
    ASSERT_TRUE(gestore_console("/", "", corpo, tipo, m));
    EXPECT_EQ(tipo, "text/html; charset=utf-8");
    EXPECT_EQ(corpo, pagina_console());
    EXPECT_NE(corpo.find("<title>Pelagora</title>"), std::string::npos);

    tipo = "application/json; charset=utf-8";
    EXPECT_FALSE(gestore_console("/miniatura", "n=2&t=1", corpo, tipo, m));
    EXPECT_FALSE(gestore_console("/miniatura", "n=1", corpo, tipo, m));  // no picture yet
    EXPECT_FALSE(gestore_console("/altro", "", corpo, tipo, m));
    // Unlike the picture, the measurement is answered before any frame has arrived, with null as
    // its value.
    ASSERT_TRUE(gestore_console("/misura", "n=1", corpo, tipo, m));
    EXPECT_EQ(corpo, "{\"y\":null}");

    std::vector<uint8_t> f(1920 * 1080 * 2, 128);
    b.campiona(f.data(), 3840, 1920, 1080, 5);
    ASSERT_TRUE(gestore_console("/miniatura", "n=1&t=5", corpo, tipo, m));
    EXPECT_EQ(tipo, "image/jpeg");
    EXPECT_EQ(corpo.substr(0, 2), "\xFF\xD8");
}

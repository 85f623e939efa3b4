/*
 * Pins the exact text that a recording produces: unique track names, file and clip names with
 * unsuitable characters replaced, the JSON recording document, the report line and the status and
 * check objects. The functions take plain values or structs and are compared with literals, so a
 * changed blank, key order or escape fails here. The report test fills one set of counters and
 * alters it halfway, so its last checks depend on the earlier assignments.
 */
#include <gtest/gtest.h>

#include "recording/documenti.h"
#include "recording/nomi_tracce.h"

namespace {

TEST(NomiTracce, CopiesAndClashesGetTheirSuffixes) {
    struct Caso {
        std::vector<std::string> basi;
        int copie;
        std::vector<std::string> attesi;
        std::vector<size_t> ingressi;
    };
    // The numbers at the end of a row say which input a name came from: with two copies, the first
    // "Cam" gives two names marked 0 and the second gives two marked 1. In the last row "A (2)" is
    // already taken by an input, so the repeated "A" moves on to "A (3)".
    const Caso casi[] = {
        {{"Cam", "Cam"}, 2, {"Cam copia 1", "Cam copia 2", "Cam (2)", "Cam (3)"}, {0, 0, 1, 1}},
        {{"Cam", "Cam", "Cam"}, 1, {"Cam", "Cam (2)", "Cam (3)"}, {0, 1, 2}},
        {{"A", "B"}, 1, {"A", "B"}, {0, 1}},
        {{"A", "B"}, 0, {}, {}},
        {{"A", "A (2)", "A"}, 1, {"A", "A (2)", "A (3)"}, {0, 1, 2}},
    };
    for (const Caso& c : casi) {
        std::vector<size_t> ingressi;
        EXPECT_EQ(nomi_tracce(c.basi, c.copie, ingressi), c.attesi);
        EXPECT_EQ(ingressi, c.ingressi);
    }
}

TEST(NomiTracce, FileNamesAndClipNames) {
    // One character becomes one underscore and the blank after the colon stays, hence "A_B_ 1".
    EXPECT_EQ(nome_file("A/B: 1"), "A_B_ 1");
    EXPECT_EQ(nome_file("a\\b*c?d\"e<f>g|h"), "a_b_c_d_e_f_g_h");
    EXPECT_EQ(nome_file("Cam 1 (è)"), "Cam 1 (è)");
    EXPECT_EQ(nome_clip("/Rec/Show 1"), "Show 1");
    EXPECT_EQ(nome_clip("/Rec/Show 1/"), "Show 1");
    EXPECT_EQ(nome_clip("Show:2"), "Show_2");
    // A line break is replaced too, so what follows it cannot start a line of its own.
    EXPECT_EQ(nome_clip("/Rec/Show\nformat: prepare"), "Show_format_ prepare");
}

TEST(DocumentiRegistrazione, RecordFileLayoutIsExact) {
    DatiRegistrazione d;
    d.fps = 25;
    d.modo = "1080p25";
    d.canali_audio = 2;
    d.wav = true;
    d.mbit = 36;
    // Times are frame counts from midnight: at 25 fps, 10 hours are 900000 frames, so 900015 reads
    // 10:00:00:15, and 250 frames later is 10:00:10:15.
    d.inizio = 900015;
    d.fine = 900265;
    d.hyperdeck = "10.0.0.7";
    d.hyperdeck_record = "200 ok";
    EXPECT_EQ(documento_registrazione(d, {{"Cam 1", "Simulated Input (1)", 0}, {"Cam \"2\"", "P", 3}}),
              "{\n  \"programma\": \"Pelagora\",\n  \"fps\": 25,\n  \"modo\": \"1080p25\",\n"
              "  \"canali_audio\": 2,\n  \"wav\": true,\n  \"mbit\": 36,\n  \"inizio\": \"10:00:00:15\",\n"
              "  \"fine\": \"10:00:10:15\",\n  \"atem\": \"\",\n  \"hyperdeck\": \"10.0.0.7\",\n"
              "  \"hyperdeck_record\": \"200 ok\",\n  \"tracce\": [\n"
              "    {\"file\": \"Cam 1\", \"porta\": \"Simulated Input (1)\", \"ritardo\": 0},\n"
              "    {\"file\": \"Cam \\\"2\\\"\", \"porta\": \"P\", \"ritardo\": 3}\n  ]\n}\n");
    d.wav = false;
    const std::string vuoto = documento_registrazione(d, {});
    EXPECT_NE(vuoto.find("\"wav\": false"), std::string::npos);
    // Without tracks the array is still opened and closed; the 18 characters run from the quoted
    // key to the final line break.
    EXPECT_EQ(vuoto.substr(vuoto.size() - 18), "\"tracce\": [\n  ]\n}\n");
}

TEST(DocumentiRegistrazione, ReportLineAndStatusObject) {
    Contatori c;
    c.ricevuti = 252;
    c.scritti = 250;
    c.riempiti = 1;
    c.neri = 50;
    c.scartati = 2;
    c.persi = 3;
    c.salti = 1;
    c.coda_max = 4;
    c.ritardo_max_us = 12345;
    EXPECT_EQ(
        riga_rapporto("Cam 1", c, ""),
        "Cam 1: received 252 written 250 filled 1 black 50 discarded 2 dropped in queue 3 timecode jumps 1 "
        "| max queue 4 | max delay 12.3 ms\n");
    const std::string lungo(600, 'x');
    const std::string riga = riga_rapporto("Cam 1", c, "MOV close: " + lungo);
    EXPECT_EQ(riga.substr(riga.size() - 12), "xxxxxxxxxxx\n");
    EXPECT_NE(riga.find("ms | ERROR MOV close: x"), std::string::npos);
    // This object has fewer counters than the report line: received, discarded and timecode jumps
    // are left out, while the format counters appear even at zero.
    EXPECT_EQ(
        stato_traccia("Cam", "A\"B\\C", c, "disk full"),
        "{\"file\":\"Cam\",\"porta\":\"A\\\"B\\\\C\",\"scritti\":250,\"riempiti\":1,\"neri\":50,\"persi\":3,"
        "\"coda_max\":4,\"altro_formato\":0,\"cambi_formato\":0,\"errore\":\"disk full\"}");

    // A source that went into another format is counted on the line, before the error.
    c.altro_formato = 40;
    c.cambi_formato = 2;
    // With both format counters at zero, the earlier line went straight from the delay to the
    // error.
    EXPECT_EQ(riga_rapporto("Cam 1", c, "disk full"),
              "Cam 1: received 252 written 250 filled 1 black 50 discarded 2 dropped in queue 3 timecode jumps 1 "
              "| max queue 4 | max delay 12.3 ms | SOURCE IN ANOTHER FORMAT: 40 frames, 2 changes | ERROR disk "
              "full\n");
    EXPECT_NE(stato_traccia("Cam", "A", c, "").find("\"altro_formato\":40,\"cambi_formato\":2,"),
              std::string::npos);
}

TEST(DocumentiRegistrazione, ChecksText) {
    EXPECT_EQ(testo_controlli({}), "[]");
    EXPECT_EQ(testo_controlli({{0, "ok"}, {2, "no \"space\""}, {1, "x"}}),
              "[{\"esito\":\"verde\",\"testo\":\"ok\"},{\"esito\":\"rosso\",\"testo\":\"no \\\"space\\\"\"},"
              "{\"esito\":\"giallo\",\"testo\":\"x\"}]");
}

}  // namespace

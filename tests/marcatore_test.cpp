#include "markers/marcatore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/json.h"
#include "support/processo.h"

namespace {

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
    for (const auto& [parola, nome] : casi) EXPECT_EQ(colore_marker(parola), nome) << parola;
}

TEST(Marcatore, ClosedServiceStoresNothing) {
    CartellaTemporanea c;
    Marcatore m("", 25, [] { return 100; });
    EXPECT_FALSE(m.attivo());
    const Marker k = m.aggiungi("x", "red", 3, "network");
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

TEST_F(MarcatoreAperto, ControlBytesKeepTheListValidJson) {
    testing::internal::CaptureStdout();
    m.aggiungi(std::string("bell\x07"), "", 1, "network");
    testing::internal::GetCapturedStdout();
    EXPECT_NE(m.elenco_marker().find("\"testo\":\"bell\\u0007\""), std::string::npos);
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

    m.inizia(file, [] { return 5; });
    EXPECT_EQ(m.conteggio(), 0);
    EXPECT_EQ(m.elenco_marker(), "[]");
    EXPECT_EQ(leggi_file(file), "timecode;colour;duration;source;text\r\n");
}

TEST_F(MarcatoreAperto, UnwritableFileStillListsAndCounts) {
    const std::string altrove = cartella.percorso + "/missing/marker.csv";
    m.inizia(altrove, [] { return 0; });
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.aggiungi("x", "", 1, "page").fotogramma, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.conteggio(), 1);
    EXPECT_FALSE(std::filesystem::exists(altrove));
}

TEST_F(MarcatoreAperto, TypedLines) {
    struct Caso {
        const char* riga;
        const char* colore;
        const char* testo;
    };
    const Caso casi[] = {
        {"red applause", "Red", "applause"},
        {"rosso", "Red", ""},
        {"applause", "Blue", "applause"},
        {"", "Blue", ""},
        {"giallo", "Yellow", ""},
        {"Giallo goal", "Yellow", "goal"},
        {"red  two", "Red", " two"},
        {"redish x", "Blue", "redish x"},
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
        p = eco.find("  marker " + std::to_string(n) + " at", p);
        ASSERT_NE(p, std::string::npos) << n;
    }
    const std::string testo = leggi_file(file);
    EXPECT_EQ(std::count(testo.begin(), testo.end(), '\n'), 201);
}

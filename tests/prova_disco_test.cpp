// The drive write test on a real folder, kept to a second or two, and the
// CPU test's picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "checks/prove.h"
#include "support/processo.h"

namespace fs = std::filesystem;

namespace {

size_t voci(const fs::path& cartella) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(cartella)) ++n;
    return n;
}

std::string leggi(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(ProvaDisco, BlockOfOneFrame) {
    EXPECT_EQ(blocco_scrittura(FormatoTraccia{}), 966656u);  // 966,540 rounded up
    FormatoTraccia uhd;
    uhd.larghezza = 3840;
    uhd.altezza = 2160;
    uhd.mbit = 728;
    const size_t b = blocco_scrittura(uhd);
    EXPECT_EQ(b % 4096, 0u);
    EXPECT_GE(static_cast<double>(b), flusso_traccia(uhd) / 25);
    EXPECT_LT(static_cast<double>(b), flusso_traccia(uhd) / 25 + 4096);
}

// Paced writes follow a fixed schedule: in 1.5 s at 32.5 writes a second
// every file gets exactly the writes due before the deadline, and the files
// are gone from the folder (they vanish as soon as they are opened).
TEST(ProvaDisco, PacedWritesOnSchedule) {
    CartellaTemporanea t;
    const size_t blocco = blocco_scrittura(FormatoTraccia{});
    const MisuraDisco m = prova_disco(t.percorso, 2, blocco, 32.5, 1.5, UINT64_MAX);
    EXPECT_TRUE(m.errore.empty()) << m.errore;
    EXPECT_LT(m.ritardo_max_s, 1e8);
    EXPECT_EQ(m.byte, 2u * 49u * blocco);  // k = 0 … 48, since 48 / 32.5 < 1.5 ≤ 49 / 32.5
    EXPECT_GE(m.secondi, 48 / 32.5);
    EXPECT_GT(m.scrittura_max_ms, 0);
    EXPECT_EQ(voci(t.percorso), 0u);
}

// At full speed the byte limit stops every writer, and without one the
// duration does.
TEST(ProvaDisco, FullSpeedStopsAtLimitOrDeadline) {
    CartellaTemporanea t;
    const size_t blocco = 1 << 20;
    const MisuraDisco limitata = prova_disco(t.percorso, 3, blocco, 0, 30, 40ull << 20);
    EXPECT_TRUE(limitata.errore.empty()) << limitata.errore;
    EXPECT_GE(limitata.byte, 40ull << 20);
    EXPECT_LT(limitata.byte, (40ull << 20) + 3 * blocco);
    EXPECT_LT(limitata.secondi, 120);  // a hang guard: a busy drive is slow, not stuck

    const MisuraDisco a_tempo = prova_disco(t.percorso, 2, blocco, 0, 0.5, UINT64_MAX);
    EXPECT_TRUE(a_tempo.errore.empty()) << a_tempo.errore;
    EXPECT_GT(a_tempo.byte, 0u);
    EXPECT_GE(a_tempo.secondi, 0.5);
    EXPECT_LT(a_tempo.secondi, 120);  // a hang guard, as above
    EXPECT_EQ(voci(t.percorso), 0u);
}

// A test file's name already taken, by a folder or by a file of someone
// else's, fails the test and leaves what is there as it was.
TEST(ProvaDisco, RefusedFilesFailTheTest) {
    CartellaTemporanea t;
    fs::create_directories(fs::path(t.percorso) / "disk test 1.bin");
    const MisuraDisco m = prova_disco(t.percorso, 2, 65536, 25, 0.3, UINT64_MAX);
    EXPECT_GE(m.ritardo_max_s, 1e8);
    EXPECT_NE(m.errore.find("disk test 1.bin: open: File exists"), std::string::npos) << m.errore;
    EXPECT_TRUE(fs::is_directory(fs::path(t.percorso) / "disk test 1.bin"));

    CartellaTemporanea u;
    std::ofstream(fs::path(u.percorso) / "disk test 2.bin") << "the operator's take";
    const MisuraDisco altrui = prova_disco(u.percorso, 2, 65536, 25, 0.3, UINT64_MAX);
    EXPECT_GE(altrui.ritardo_max_s, 1e8);
    EXPECT_NE(altrui.errore.find("disk test 2.bin: open: File exists"), std::string::npos) << altrui.errore;
    EXPECT_EQ(leggi(fs::path(u.percorso) / "disk test 2.bin"), "the operator's take");
    EXPECT_EQ(voci(u.percorso), 1u);

    const MisuraDisco assente = prova_disco(fs::path(t.percorso) / "missing", 1, 65536, 25, 0.3, UINT64_MAX);
    EXPECT_GE(assente.ritardo_max_s, 1e8);
    EXPECT_EQ(assente.byte, 0u);
}

// The test folder is always a new one of the test's own: a "disk test" the
// operator keeps (and whatever is in it) is never written into or removed.
TEST(ProvaDisco, TestFolderIsNewAndOnlyItIsRemoved) {
    CartellaTemporanea t;
    const fs::path base(t.percorso);
    fs::create_directories(base / "disk test");
    std::ofstream(base / "disk test" / "disk test 1.bin") << "kept";
    std::ofstream(base / "disk test 2") << "a file, not a folder";

    std::string errore;
    const fs::path prova = crea_cartella_prova(base, errore);
    EXPECT_EQ(prova, base / "disk test 3") << errore;
    EXPECT_TRUE(fs::is_directory(prova));
    EXPECT_EQ(crea_cartella_prova(base, errore), base / "disk test 4");
    EXPECT_EQ(rimuovi_cartella_prova(base / "disk test 4"), "");

    // Something put into it meanwhile stays, and the folder with it.
    std::ofstream(prova / "later.txt") << "x";
    EXPECT_NE(rimuovi_cartella_prova(prova), "");
    EXPECT_EQ(leggi(prova / "later.txt"), "x");
    fs::remove(prova / "later.txt");
    EXPECT_EQ(rimuovi_cartella_prova(prova), "");

    EXPECT_GT(velocita_disco(t.percorso, 2, FormatoTraccia{}, 1, 20000000000ull), 0);
    EXPECT_EQ(leggi(base / "disk test" / "disk test 1.bin"), "kept");
    EXPECT_EQ(leggi(base / "disk test 2"), "a file, not a folder");
    EXPECT_EQ(voci(base), 2u);
    EXPECT_EQ(voci(base / "disk test"), 1u);

    // A missing destination is made with its parents.
    const fs::path nuova = base / "a" / "b";
    EXPECT_EQ(crea_cartella_prova(nuova, errore), nuova / "disk test") << errore;
    const fs::path file = base / "disk test 2";
    EXPECT_EQ(crea_cartella_prova(file, errore), fs::path());
    EXPECT_NE(errore.find("cannot create the folder " + file.string() + ": create_directories: "),
              std::string::npos)
        << errore;
}

// The drive measurement never writes into the last free space of a drive.
TEST(ProvaDisco, MeasurementKeepsAMarginFree) {
    constexpr uint64_t mib = 1ull << 20, gib = 1ull << 30;
    const size_t blocco = 4 * mib;
    struct Caso {
        uint64_t libero, totale, limite, atteso;
    };
    const Caso casi[] = {
        // A big drive: the limit asked for.
        {500 * gib, 1000 * gib, 20 * gib, 20 * gib},
        // Nearly full: only what lies above a tenth of the drive, less the
        // blocks in flight of the two writers.
        {105 * gib, 1000 * gib, 20 * gib, 5 * gib - 2 * blocco},
        {100 * gib, 1000 * gib, 20 * gib, 0},
        // A small drive keeps 1 GiB; a tiny one half of itself.
        {3 * gib, 8 * gib, 20 * gib, 2 * gib - 2 * blocco},
        {200 * mib, 200 * mib, 20 * gib, 100 * mib - 2 * blocco},
        {100 * mib, 200 * mib, 20 * gib, 0},
        {0, 0, 20 * gib, 0},
    };
    for (const Caso& c : casi) {
        EXPECT_EQ(byte_misurabili(c.libero, c.totale, 2, blocco, c.limite), c.atteso) << c.libero << " of " << c.totale;
        const uint64_t scritti = byte_misurabili(c.libero, c.totale, 2, blocco, c.limite) + 2 * blocco;
        if (c.atteso > 0) EXPECT_GE(c.libero - scritti, std::min(gib, c.totale / 2));
    }
}

TEST(ProvaDisco, SpeedLeavesNoTestFolder) {
    CartellaTemporanea t;
    // A small byte limit: the answer must not need a big free drive.
    const double s = velocita_disco(t.percorso, 2, FormatoTraccia{}, 1, 64ull << 20);
    EXPECT_GT(s, 0);
    EXPECT_EQ(voci(t.percorso), 0u);

    const fs::path file = fs::path(t.percorso) / "file";
    std::ofstream(file) << "x";
    EXPECT_EQ(velocita_disco(file.string(), 1, FormatoTraccia{}, 1, 64ull << 20), 0);
}

namespace {

uint32_t fnv1a(const std::vector<uint8_t>& b) {
    uint32_t h = 2166136261u;
    for (uint8_t x : b) h = (h ^ x) * 16777619u;
    return h;
}

}  // namespace

TEST(ImmagineProva, DeterministicBarsGradientAndNoise) {
    // Hashes of the same pictures drawn by an independent implementation.
    EXPECT_EQ(fnv1a(immagine_prova(64, 12, 2)), 0xed5401ffu);
    EXPECT_EQ(fnv1a(immagine_prova(96, 30, 8)), 0xaf1ffef9u);

    const int w = 1920, h = 1080;
    const int barre_y[8] = {180, 168, 145, 133, 63, 51, 28, 16};
    const int barre_cb[8] = {128, 44, 147, 63, 193, 109, 212, 128};
    for (int guadagno : {2, 8}) {
        const auto img = immagine_prova(w, h, guadagno);
        ASSERT_EQ(img.size(), static_cast<size_t>(w) * 2 * h);
        EXPECT_EQ(img, immagine_prova(w, h, guadagno));
        for (uint8_t b : img) ASSERT_TRUE(b >= 16 && b <= 235) << int(b);
        int scarto_max = 0;
        for (int i = 0; i < h / 3; i += 7)
            for (int j = 0; j < w / 2; j += 3) {
                const uint8_t* p = &img[static_cast<size_t>(i) * w * 2 + static_cast<size_t>(j) * 4];
                const int barra = 16 * j / w;
                ASSERT_EQ(p[0], barre_cb[barra]);
                for (int k : {1, 3}) {
                    const int scarto = std::abs(p[k] - std::max(barre_y[barra], 16));
                    scarto_max = std::max(scarto_max, scarto);
                }
            }
        EXPECT_EQ(scarto_max, guadagno);  // the noise reaches its gain and never exceeds it
        // Below the bars: the gradient's chroma, untouched by the noise.
        const int i = 900, j = 500;
        const uint8_t* p = &img[static_cast<size_t>(i) * w * 2 + static_cast<size_t>(j) * 4];
        EXPECT_EQ(p[0], 76 * j / (w / 2) + 90);
        EXPECT_EQ(p[2], 166 - 76 * i / h);
        EXPECT_LE(std::abs(p[1] - (((2 * j + i) * 190) / (h + w) + 30)), guadagno);
    }
    EXPECT_NE(immagine_prova(w, h, 2), immagine_prova(w, h, 8));
    for (uint8_t b : immagine_prova(64, 12, 200)) ASSERT_TRUE(b >= 16 && b <= 235);
}

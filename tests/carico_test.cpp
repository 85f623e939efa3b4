// The load monitor's figures and documents, on readings the test gives, and
// the Linux readers on texts and folders made here.
#include "load/carico.h"

#include <gtest/gtest.h>

#include <fstream>

#include "devices/mappa_ingressi.h"
#include "platform/linux/carico_sistema.h"
#include "support/processo.h"

namespace fs = std::filesystem;

namespace {

// Readings the test sets before each sample.
struct Letture {
    // Running totals, not shares: usage comes from the difference between two samples. The first
    // number is idle time, which is also counted inside the second, so the total is the second
    // plus the third.
    piattaforma::TempiCpu tempi;
    bool tempi_ok = true;
    piattaforma::StatoMemoria memoria;
    bool memoria_ok = true;
    // Empty means no reading, which the documents show as -1.0, so that it differs from an idle
    // GPU at 0.0.
    std::optional<double> gpu;

    // The functions capture this object by pointer, so it must stay in place and outlive the
    // Carico that calls them. The tests declare it first, so it is destroyed last.
    Carico::Sorgenti sorgenti() {
        Carico::Sorgenti s;
        s.tempi_cpu = [this](piattaforma::TempiCpu& t) {
            if (tempi_ok) t = tempi;
            return tempi_ok;
        };
        s.memoria = [this](piattaforma::StatoMemoria& m) {
            if (memoria_ok) m = memoria;
            return memoria_ok;
        };
        s.gpu = [this] { return gpu; };
        return s;
    }
};

}  // namespace

TEST(Carico, SamplesAndStatistics) {
    Letture l;
    // With false, only the campiona() calls below take samples, so the exact counts and averages
    // hold.
    Carico c(l.sorgenti(), false);
    EXPECT_EQ(c.carico_attuale(),
              "{\"cpu\":0.0,\"gpu\":-1.0,\"ram\":0.0,\"ram_usata_gb\":0.0,\"ram_gb\":0.0}");
    EXPECT_EQ(c.carico_registrazione(),
              "{\"cpu_media\":0.0,\"cpu_max\":0.0,\"gpu_max\":-1.0,\"ram_max\":0.0,\"campioni\":0}");

    // 300 ticks of which 75 idle: 75 % busy.
    l.tempi = {75, 200, 100};
    // Used memory is total minus available, 32 - 19 = 13, in units of 2^30 bytes. The 41.0 is
    // passed through as given: 13 / 32 would show 40.6.
    l.memoria = {41.0, 32ull << 30, 19ull << 30};
    l.gpu = 12.0;
    c.campiona();
    EXPECT_EQ(c.carico_attuale(),
              "{\"cpu\":75.0,\"gpu\":12.0,\"ram\":41.0,\"ram_usata_gb\":13.0,\"ram_gb\":32.0}");

    // No time passed: 0 %; the GPU above 100 is capped; memory unreadable: zeros.
    l.memoria_ok = false;
    l.gpu = 130.0;
    c.campiona();
    EXPECT_EQ(c.carico_attuale(),
              "{\"cpu\":0.0,\"gpu\":100.0,\"ram\":0.0,\"ram_usata_gb\":0.0,\"ram_gb\":0.0}");
    // The average counts both samples, (75 + 0) / 2 = 37.5. The GPU maximum takes the capped
    // value, and the failed memory reading leaves the 41.0 in place.
    EXPECT_EQ(c.carico_registrazione(),
              "{\"cpu_media\":37.5,\"cpu_max\":75.0,\"gpu_max\":100.0,\"ram_max\":41.0,\"campioni\":2}");

    // A reset keeps the last sample and starts the statistics again.
    c.azzera_carico();
    EXPECT_EQ(c.carico_registrazione(),
              "{\"cpu_media\":0.0,\"cpu_max\":0.0,\"gpu_max\":-1.0,\"ram_max\":0.0,\"campioni\":0}");
    EXPECT_EQ(c.carico_attuale(),
              "{\"cpu\":0.0,\"gpu\":100.0,\"ram\":0.0,\"ram_usata_gb\":0.0,\"ram_gb\":0.0}");
    l.gpu.reset();
    // The difference is taken from {75, 200, 100}, so the reset must keep the previous ticks.
    // Counted from zero, this would be 325 busy of 500, or 65 %.
    l.tempi = {175, 300, 200};  // 200 more ticks, 100 idle: 50 %
    l.memoria_ok = true;
    c.campiona();
    EXPECT_EQ(c.carico_registrazione(),
              "{\"cpu_media\":50.0,\"cpu_max\":50.0,\"gpu_max\":-1.0,\"ram_max\":41.0,\"campioni\":1}");
}

TEST(Carico, TheThreadStops) {
    Letture l;
    Carico c(l.sorgenti());
    c.ferma_carico();
    c.ferma_carico();  // twice is harmless
    // Only the start is compared, since the figures depend on how many samples the thread took
    // before it stopped.
    EXPECT_EQ(c.carico_registrazione().rfind("{\"cpu_media\":", 0), 0u);
}

TEST(CaricoLinux, MemoryFromMeminfo) {
    piattaforma::StatoMemoria m;
    ASSERT_TRUE(piattaforma::memoria_da_meminfo(
        "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n", m));
    EXPECT_EQ(m.totale, 16000000ull * 1024);
    EXPECT_EQ(m.disponibile, 4000000ull * 1024);
    // Load comes from MemAvailable, (16 - 4) / 16 = 75 %. MemFree would give 93.75 %.
    EXPECT_DOUBLE_EQ(m.carico, 75.0);
    EXPECT_FALSE(piattaforma::memoria_da_meminfo("MemTotal: 100 kB\n", m));  // no MemAvailable
    // A failed parse also clears the totals left by the earlier success.
    EXPECT_EQ(m.totale, 0u);
    // A zero total is refused, as no percentage can be computed from it.
    EXPECT_FALSE(piattaforma::memoria_da_meminfo("MemTotal: 0 kB\nMemAvailable: 0 kB\n", m));
    EXPECT_FALSE(piattaforma::memoria_da_meminfo("", m));
    ASSERT_TRUE(piattaforma::leggi_memoria(m));  // this machine's: only its shape
    EXPECT_GT(m.totale, 0u);
    EXPECT_LE(m.disponibile, m.totale);
}

TEST(CaricoLinux, GpuFromDrm) {
    CartellaTemporanea t;
    const fs::path drm = fs::path(t.percorso) / "drm";
    EXPECT_FALSE(piattaforma::gpu_da_drm(drm).has_value());  // no folder
    // A null value makes the device folder without the counter file.
    const auto scheda = [&](const std::string& nome, const char* valore) {
        fs::create_directories(drm / nome / "device");
        if (valore) std::ofstream(drm / nome / "device" / "gpu_busy_percent") << valore;
    };
    scheda("card0", nullptr);  // a driver without the counter
    EXPECT_FALSE(piattaforma::gpu_da_drm(drm).has_value());
    scheda("card1", "37\n");
    scheda("card1-DP-1", "99\n");  // a connector, not a card
    scheda("card2", "12\n");
    // The highest card wins, 37 over 12, and the connector's 99 is ignored.
    EXPECT_EQ(piattaforma::gpu_da_drm(drm), std::optional<double>(37.0));
    scheda("card3", "250\n");
    EXPECT_EQ(piattaforma::gpu_da_drm(drm), std::optional<double>(100.0));
}

TEST(MappaIngressi, AuxAndSources) {
    const std::string mappa =
        "{\"ingressi\":[{\"nome\":\"Cam (1)\",\"aux\":3},{\"nome\":\"Cam (2)\",\"x\":1},{\"nome\":\"Cam "
        "(3)\",\"aux\":12}]}";
    EXPECT_EQ(aux_di(mappa, "Cam (1)"), 3);
    EXPECT_EQ(aux_di(mappa, "Cam (2)"), 12);  // the first "aux" after the name
    // A name must match whole: "Cam" is only the start of the stored names, and 0 means not found.
    EXPECT_EQ(aux_di(mappa, "Cam"), 0);
    EXPECT_EQ(aux_di("", "Cam (1)"), 0);

    // Key "10" comes before "1", so a search matching only the first digit would return 4 instead
    // of 2. The name holds escaped quotes, to be unescaped on reading.
    const std::string nomi =
        "{\"aux\":{\"10\":{\"sorgente\":4,\"nome\":\"Wide\"},\"1\":{\"sorgente\":2,\"nome\":\"Cam "
        "\\\"2\\\"\"}},"
        "\"nomi\":{\"5\":\"x\",\"7\":{\"sorgente\":9,\"nome\":\"no\"}}}";
    int sorgente = -1;
    std::string nome;
    sorgente_di_aux(nomi, 1, sorgente, nome);
    EXPECT_EQ(sorgente, 2);
    EXPECT_EQ(nome, "Cam \"2\"");
    sorgente_di_aux(nomi, 10, sorgente, nome);
    EXPECT_EQ(sorgente, 4);
    // Both outputs still hold the values for aux 10, so this also shows that a miss resets them.
    sorgente_di_aux(nomi, 7, sorgente, nome);  // only the "aux" member counts
    EXPECT_EQ(sorgente, 0);
    EXPECT_EQ(nome, "");
    sorgente_di_aux(nomi, 0, sorgente, nome);
    EXPECT_EQ(sorgente, 0);
    sorgente_di_aux("{\"nomi\":{}}", 1, sorgente, nome);
    EXPECT_EQ(sorgente, 0);
}

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/tempi_cpu.h"
#include "platform/veglia.h"

namespace {

TEST(Piattaforma, SleepInhibitorIsTakenAndReleasedWithoutHanging) {
    piattaforma::BloccoSospensione b;
    const auto inizio = std::chrono::steady_clock::now();
    std::string motivo;
    if (!b.prendi(motivo)) EXPECT_FALSE(motivo.empty());  // no logind here: it says why
    b.rilascia();
    b.rilascia();
    // A hang guard only: a busy machine may take its time to start the helper.
    EXPECT_LT(std::chrono::steady_clock::now() - inizio, std::chrono::seconds(30));
}

// No child of this process is left, running or as a zombie.
bool nessun_figlio() {
    int stato = 0;
    return waitpid(-1, &stato, WNOHANG) == -1 && errno == ECHILD;
}

// Stand-ins for the system's inhibitor: one that holds, and the ways one
// can fail. A failed attempt says why and leaves no helper behind, not even
// a zombie for the length of the recording.
TEST(Piattaforma, SleepInhibitorStandIns) {
    const struct {
        const char* caso;
        std::vector<std::string> comando;
        bool preso;
        std::string motivo;
    } casi[] = {
        {"holds", {"env"}, true, ""},
        {"no system bus",
         {"sh", "-c", "echo 'Failed to connect to bus: No such file or directory' >&2; exit 1"},
         false,
         "Failed to connect to bus: No such file or directory"},
        {"ends silently", {"true"}, false, "true ended without taking the lock"},
        {"not installed",
         {"/nonexistent/systemd-inhibit"},
         false,
         "/nonexistent/systemd-inhibit is not installed"},
    };
    for (const auto& c : casi) {
        piattaforma::BloccoSospensione b(c.comando);
        std::string motivo = "stale";
        EXPECT_EQ(b.prendi(motivo), c.preso) << c.caso;
        EXPECT_EQ(motivo, c.motivo) << c.caso;
        EXPECT_EQ(nessun_figlio(), !c.preso) << c.caso;
        b.rilascia();
        EXPECT_TRUE(nessun_figlio()) << c.caso;
    }
}

TEST(Piattaforma, ProcessorTimesGrowAndKernelIncludesIdle) {
    piattaforma::TempiCpu a, b;
    ASSERT_TRUE(piattaforma::leggi_tempi_cpu(a));
    volatile double x = 0;
    for (int i = 0; i < 20000000; ++i) x = x + i;
    ASSERT_TRUE(piattaforma::leggi_tempi_cpu(b));
    EXPECT_GE(a.kernel, a.inattivo);
    EXPECT_GE(b.kernel + b.utente, a.kernel + a.utente);
    EXPECT_GT(b.kernel + b.utente, 0u);
}

}  // namespace

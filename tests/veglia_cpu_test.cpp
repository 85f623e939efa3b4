#include <gtest/gtest.h>

#include <chrono>

#include "platform/tempi_cpu.h"
#include "platform/veglia.h"

namespace {

TEST(Piattaforma, SleepInhibitorIsTakenAndReleasedWithoutHanging) {
    piattaforma::BloccoSospensione b;
    const auto inizio = std::chrono::steady_clock::now();
    b.prendi();  // false only when systemd-inhibit is missing
    b.rilascia();
    b.rilascia();
    // A hang guard only: a busy machine may take its time to start the helper.
    EXPECT_LT(std::chrono::steady_clock::now() - inizio, std::chrono::seconds(30));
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

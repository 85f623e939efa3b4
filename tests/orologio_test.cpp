// The shared timecode clock.
#include "capture/orologio.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Orologio, InvalidUntilSetThenReadsToTheNearestFrame) {
    Orologio o(25);
    EXPECT_FALSE(o.valido());
    EXPECT_EQ(o.leggi(123456789), -1);
    o.imposta(900000, 1'000'000);
    EXPECT_TRUE(o.valido());
    EXPECT_EQ(o.riferimento(), std::make_pair(int32_t(900000), int64_t(1'000'000)));
    const struct {
        int64_t t_us;
        int32_t tc;
    } casi[] = {
        {1'000'000, 900000}, {1'019'999, 900000}, {1'020'000, 900001},  // half a frame rounds up
        {1'040'000, 900001}, {2'000'000, 900025}, {980'001, 900000},
        {980'000, 899999},  // half a frame back rounds away from the reference
        {960'000, 899999},
    };
    for (const auto& c : casi) EXPECT_EQ(o.leggi(c.t_us), c.tc) << c.t_us;
}

TEST(Orologio, WrapsAroundMidnightBothWays) {
    Orologio o(25);
    const int32_t giorno = 25 * 86400;
    o.imposta(giorno - 1, 0);
    EXPECT_EQ(o.leggi(40'000), 0);
    EXPECT_EQ(o.leggi(80'000), 1);
    o.imposta(0, 1'000'000);
    EXPECT_EQ(o.leggi(960'000), giorno - 1);
    // Days away still land inside one day.
    EXPECT_EQ(o.leggi(1'000'000 + 3LL * 86400 * 1'000'000 + 40'000), 1);
}

TEST(AdessoUs, IsMonotonicAndInMicroseconds) {
    const int64_t a = adesso_us();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t b = adesso_us();
    EXPECT_GE(b - a, 20'000);
    EXPECT_LT(b - a, 30'000'000);  // microseconds, not nanoseconds; the margin is a busy machine's
}

// A clock set from the time of day, read late or early in a frame, gives the
// frames captured on the following frame boundaries their own time of day.
TEST(Orologio, TimeOfDayIsReferredToTheStartOfItsFrame) {
    const int64_t dieci_ore_us = 10LL * 3600 * 1'000'000;  // 10:00:00:00 = frame 900000
    const struct {
        int64_t nel_fotogramma_us;  // where in frame 900000 the clock was read
    } casi[] = {{0}, {1}, {19'999}, {20'000}, {20'001}, {39'999}};
    for (const auto& c : casi) {
        Orologio o(25);
        const int64_t adesso = 5'000'000'000;  // monotonic time of the reading
        o.imposta_ora_del_giorno(dieci_ore_us + c.nel_fotogramma_us, adesso);
        const auto [tc, riferimento] = o.riferimento();
        EXPECT_EQ(tc, 900000) << c.nel_fotogramma_us;
        EXPECT_EQ(riferimento, adesso - c.nel_fotogramma_us) << c.nel_fotogramma_us;
        // The boundary of frame 900000 + k is k × 40 ms after the frame start.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(o.leggi(riferimento + k * 40'000), 900000 + k) << c.nel_fotogramma_us << " frame " << k;
        // Frames captured a little off the boundary still get their own label.
        EXPECT_EQ(o.leggi(riferimento + 40'000 - 3'000), 900001) << c.nel_fotogramma_us;
        EXPECT_EQ(o.leggi(riferimento + 40'000 + 3'000), 900001) << c.nel_fotogramma_us;
    }
}

TEST(Orologio, TimeOfDayAtTheLastFrameBeforeMidnightWraps) {
    Orologio o(25);
    const int64_t giorno_us = 86400LL * 1'000'000;
    o.imposta_ora_del_giorno(giorno_us - 30'000, 1'000'000);  // 23:59:59:24, 10 ms into it
    EXPECT_EQ(o.riferimento(), std::make_pair(int32_t(25 * 86400 - 1), int64_t(990'000)));
    EXPECT_EQ(o.leggi(990'000 + 40'000), 0);
    EXPECT_EQ(o.leggi(990'000 + 80'000), 1);
}

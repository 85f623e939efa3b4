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

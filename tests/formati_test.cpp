#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/timecode.h"
#include "tracks/formati.h"

TEST(Formati, LookupIsExact) {
    ASSERT_TRUE(cerca_formato("1080p25"));
    EXPECT_EQ(cerca_formato("1080p25")->larghezza, 1920);
    EXPECT_EQ(cerca_formato("2160p25")->altezza, 2160);
    EXPECT_FALSE(cerca_formato("1080P25"));
    EXPECT_FALSE(cerca_formato(" 1080p25"));
    EXPECT_TRUE(formato_uhd("2160p25"));
    EXPECT_FALSE(formato_uhd("1080p25"));
    EXPECT_FALSE(formato_uhd("4k"));
}

TEST(Formati, CodecTestAndFallback) {
    EXPECT_TRUE(codec_valido("nessuno", 185));  // unknown names get the HD list
    EXPECT_FALSE(codec_valido("2160p25", 185));
    const struct { const char* formato; int dato, atteso; } casi[] = {
        {"2160p25", 120, 481}, {"1080p25", 149, 36}, {"1080p25", 50, 185}, {"2160p25", 0, 728},
        {"2160p25", 185, 728}, {"2160p25", 36, 149}, {"1080p25", 728, 185}, {"1080p25", 481, 120},
        {"1080p25", 120, 120}, {"2160p25", 149, 149},
    };
    for (const auto& c : casi) EXPECT_EQ(codec_ripiego(c.formato, c.dato), c.atteso) << c.formato << " " << c.dato;
}

TEST(Formati, Names) {
    EXPECT_EQ(nome_codec(185), "DNxHD 185");
    EXPECT_EQ(nome_codec(50), "DNxHD 50");
    EXPECT_EQ(nome_codec(-5), "DNxHD -5");
    EXPECT_EQ(nome_codec(481), "DNxHR SQ");
    EXPECT_EQ(profilo_codec(728), "dnxhr_hq");
    EXPECT_EQ(profilo_codec(149), "dnxhr_lb");
    EXPECT_EQ(profilo_codec(185), "");
}

TEST(Formati, SafeFromManyThreads) {
    std::vector<std::thread> t;
    std::atomic<int> errori{0};
    for (int i = 0; i < 8; ++i)
        t.emplace_back([&] {
            for (int k = 0; k < 1000; ++k)
                if (!cerca_formato("2160p25") || codec_ripiego("2160p25", 36) != 149) ++errori;
        });
    for (auto& x : t) x.join();
    EXPECT_EQ(errori, 0);
}

TEST(Timecode, TextAndDayArithmetic) {
    EXPECT_EQ(testo_timecode(0, 25), "00:00:00:00");
    EXPECT_EQ(testo_timecode(25 * 3600 + 25 * 61 + 7, 25), "01:01:01:07");
    EXPECT_EQ(testo_timecode(fotogrammi_giorno(25) - 1, 25), "23:59:59:24");
    EXPECT_EQ(somma_tc(fotogrammi_giorno(25) - 2, 5, 25), 3);
    EXPECT_EQ(somma_tc(2, -5, 25), fotogrammi_giorno(25) - 3);
    EXPECT_EQ(distanza_tc(fotogrammi_giorno(25) - 2, 3, 25), 5);
    EXPECT_EQ(distanza_tc(3, fotogrammi_giorno(25) - 2, 25), -5);
}

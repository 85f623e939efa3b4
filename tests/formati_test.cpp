#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <thread>
#include <vector>

#include "common/timecode.h"
#include "platform/sistema.h"
#include "tracks/formati.h"

TEST(Formati, LookupIsExact) {
    // Fatal on purpose: a failed lookup ends the test before the next line dereferences the
    // result.
    ASSERT_TRUE(cerca_formato("1080p25"));
    EXPECT_EQ(cerca_formato("1080p25")->larghezza, 1920);
    EXPECT_EQ(cerca_formato("2160p25")->altezza, 2160);
    EXPECT_FALSE(cerca_formato("1080P25"));
    EXPECT_FALSE(cerca_formato(" 1080p25"));
    EXPECT_TRUE(formato_uhd("2160p25"));
    EXPECT_FALSE(formato_uhd("1080p25"));
    // An unknown name counts as not UHD rather than as an error.
    EXPECT_FALSE(formato_uhd("4k"));
}

TEST(Formati, CodecTestAndFallback) {
    EXPECT_TRUE(codec_valido("nessuno", 185));  // unknown names get the HD list
    EXPECT_FALSE(codec_valido("2160p25", 185));
    // A codec the format already accepts comes back unchanged (120 in HD, 149 in UHD). Others move
    // to a counterpart, 120 with 481, 36 with 149, 185 with 728, while HD 50 and UHD 0 land on 185
    // and 728.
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
    // The HD codec has no profile name, so the result is empty.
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
    // All threads are joined before the count is read, so no late error is missed.
    for (auto& x : t) x.join();
    EXPECT_EQ(errori, 0);
}

TEST(Timecode, TextAndDayArithmetic) {
    EXPECT_EQ(testo_timecode(0, 25), "00:00:00:00");
    EXPECT_EQ(testo_timecode(25 * 3600 + 25 * 61 + 7, 25), "01:01:01:07");
    EXPECT_EQ(testo_timecode(fotogrammi_giorno(25) - 1, 25), "23:59:59:24");
    // Sums wrap at midnight in both directions: two frames before the day's end plus 5 gives frame
    // 3.
    EXPECT_EQ(somma_tc(fotogrammi_giorno(25) - 2, 5, 25), 3);
    EXPECT_EQ(somma_tc(2, -5, 25), fotogrammi_giorno(25) - 3);
    // The distance is signed and takes the short way across midnight, so swapping the arguments
    // flips the sign.
    EXPECT_EQ(distanza_tc(fotogrammi_giorno(25) - 2, 3, 25), 5);
    EXPECT_EQ(distanza_tc(3, fotogrammi_giorno(25) - 2, 25), -5);
}

// Each encoder's slice threads by tracks, format and processors: about four
// threads a processor in all, never under what one track needs to keep up
// on its own (a UHD track keeps at least 4) nor over what still helps.
TEST(Formati, EncoderThreadsByTracksAndProcessors) {
    const FormatoTraccia hd = formato_traccia(*cerca_formato("1080p25"), 185, 2, true);
    const FormatoTraccia uhd = formato_traccia(*cerca_formato("2160p25"), 728, 2, true);
    // Worked rows with 8 processors: 32 threads over 9 HD tracks round down to 3, and over 40
    // tracks are raised to 1. UHD with 12 tracks would get 2 and is raised to 4. Zero or negative
    // tracks, or zero processors, give the format's maximum, 4 for HD and 8 for UHD.
    const struct {
        const char* cosa;
        const FormatoTraccia& f;
        int tracce, processori, fili;
    } casi[] = {
        {"HD", hd, 1, 8, 4},   {"HD", hd, 8, 8, 4},     {"HD", hd, 9, 8, 3},    {"HD", hd, 10, 8, 3},
        {"HD", hd, 11, 8, 2},  {"HD", hd, 16, 8, 2},    {"HD", hd, 17, 8, 1},   {"HD", hd, 20, 8, 1},
        {"HD", hd, 40, 8, 1},  {"HD", hd, 1, 1, 4},     {"HD", hd, 3, 1, 1},    {"HD", hd, 2, 2, 4},
        {"HD", hd, 3, 2, 2},   {"HD", hd, 20, 32, 4},   {"HD", hd, 48, 32, 2},  {"HD", hd, 0, 8, 4},
        {"HD", hd, -3, 8, 4},  {"HD", hd, 30, 0, 4},    {"UHD", uhd, 1, 8, 8},  {"UHD", uhd, 4, 8, 8},
        {"UHD", uhd, 5, 8, 6}, {"UHD", uhd, 8, 8, 4},   {"UHD", uhd, 12, 8, 4}, {"UHD", uhd, 1, 2, 8},
        {"UHD", uhd, 3, 2, 4}, {"UHD", uhd, 12, 32, 8}, {"UHD", uhd, 2, 0, 8},
    };
    for (const auto& c : casi)
        EXPECT_EQ(fili_codificatore(c.f, c.tracce, c.processori), c.fili)
            << c.cosa << ", " << c.tracce << " tracks, " << c.processori << " processors";
}

// The threads are shared out over the processors the recorder may run on:
// pinned to some cores (by the operator, or a container's share) it counts
// those, not every processor the machine has.
TEST(Formati, ProcessorsAreThoseTheProcessMayRunOn) {
    const int tutti = piattaforma::processori_disponibili();
    EXPECT_GE(tutti, 1);
    const unsigned macchina = std::thread::hardware_concurrency();
    if (macchina > 0) EXPECT_LE(tutti, static_cast<int>(macchina));
#if defined(__linux__)
    // In a thread of its own, so the test's own affinity is never changed.
    int uno = 0;
    std::thread([&uno] {
        cpu_set_t insieme;
        CPU_ZERO(&insieme);
        if (sched_getaffinity(0, sizeof insieme, &insieme) != 0) return;
        int primo = 0;
        while (primo < CPU_SETSIZE && !CPU_ISSET(primo, &insieme)) ++primo;
        CPU_ZERO(&insieme);
        CPU_SET(primo, &insieme);
        if (sched_setaffinity(0, sizeof insieme, &insieme) == 0) uno = piattaforma::processori_disponibili();
    }).join();
    EXPECT_EQ(uno, 1);
#endif
}

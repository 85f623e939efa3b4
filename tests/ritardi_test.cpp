// The delay measurement's arithmetic: cuts found in a luma series and the
// delay of an input against the reference's cuts.
#include "devices/ritardi.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t giorno = 25 * 86400;

// A series that alternates between dark and bright every `passo` samples,
// starting dark at timecode `da`.
std::vector<std::pair<int32_t, float>> onda(int32_t da, int campioni, int passo) {
    std::vector<std::pair<int32_t, float>> s;
    for (int i = 0; i < campioni; ++i) s.push_back({da + i, (i / passo) % 2 ? 180.0f : 16.0f});
    return s;
}

std::vector<Stacco> alterni(std::vector<int32_t> tc) {
    std::vector<Stacco> s;
    for (size_t i = 0; i < tc.size(); ++i) s.push_back({tc[i], i % 2 == 0});
    return s;
}

TEST(Stacchi, FindsCrossingsAndIgnoresFlicker) {
    const auto s = stacchi(onda(100, 100, 25));
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ((std::vector<int32_t>{s[0].tc, s[1].tc, s[2].tc}), (std::vector<int32_t>{125, 150, 175}));
    EXPECT_TRUE(s[0].sale);
    EXPECT_FALSE(s[1].sale);

    EXPECT_TRUE(stacchi(onda(0, 49, 10)).empty());  // too few samples
    auto piatta = onda(0, 100, 25);
    for (auto& c : piatta) c.second = c.second > 100 ? 35.0f : 16.0f;  // swing 19
    EXPECT_TRUE(stacchi(piatta).empty());

    // Two crossings 2 samples apart record only the first; a flicker keeps
    // suppressing because the debounce counts from the last crossing.
    auto sfarfallio = onda(0, 100, 1000);
    for (int i : {30, 31, 32, 33, 34, 35, 36, 37}) sfarfallio[i].second = (i % 2) ? 180.0f : 16.0f;
    for (int i = 38; i < 100; ++i) sfarfallio[i].second = 180.0f;
    const auto f = stacchi(sfarfallio);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].tc, 31);
}

TEST(ConfrontaStacchi, Cases) {
    const auto rif = alterni({100, 200, 300, 400, 500, 600, 700, 800, 900, 1000});
    struct Caso {
        std::vector<int32_t> ingresso;
        int ritardo;
        std::string nota;
    } casi[] = {
        {{103, 203, 303, 403, 503, 603, 703, 803, 903, 1002}, 3, "9 of 10 cuts at 3 frames"},
        {{102, 202, 303, 403}, -1, "inconsistent cuts: 2 of 4 at 3"},
        {{98, 198, 298, 398}, -1, "the input is 2 frames ahead of the reference: the reference is not valid"},
        {{}, -1, "no cuts seen: the input receives neither the program nor the clean feed"},
        {{113, 213, 313, 400}, -1, "only 1 cuts in common with the reference"},  // 13 frames: no match
        {{100, 200, 300, 400, 500}, 0, "5 of 5 cuts at 0 frames"},
    };
    for (const Caso& c : casi) {
        std::string nota;
        EXPECT_EQ(confronta_stacchi(rif, alterni(c.ingresso), giorno, nota), c.ritardo) << c.nota;
        EXPECT_EQ(nota, c.nota);
    }
}

// Cuts seen against a reference that is itself late: its stored delay is
// added, so a delay counts from the same zero whichever input is the
// reference; a total below zero is never stored.
TEST(ConfrontaStacchi, ReferenceWithAStoredDelay) {
    const auto rif = alterni({100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200});
    const auto spostati = [](int d) {
        std::vector<int32_t> v;
        for (int32_t t = 100; t <= 1200; t += 100) v.push_back(t + d);
        return alterni(v);
    };
    struct Caso {
        int relativo;  // the input's cuts behind the reference's
        int riferimento;
        int ritardo;
        std::string nota;
    } casi[] = {
        {2, 3, 5, "12 of 12 cuts at 5 frames (2 behind the reference, which is 3 frames late)"},
        {-3, 3, 0, "12 of 12 cuts at 0 frames (-3 behind the reference, which is 3 frames late)"},
        {-1, 3, 2, "12 of 12 cuts at 2 frames (-1 behind the reference, which is 3 frames late)"},
        {2, 0, 2, "12 of 12 cuts at 2 frames"},
        {-4, 3, -1,
         "the input is 4 frames ahead of the reference, which is only 3 frames late: the reference's stored "
         "delay is not valid"},
        {-2, 0, -1, "the input is 2 frames ahead of the reference: the reference is not valid"},
    };
    for (const Caso& c : casi) {
        std::string nota;
        EXPECT_EQ(confronta_stacchi(rif, spostati(c.relativo), giorno, nota, c.riferimento), c.ritardo)
            << c.relativo << " + " << c.riferimento;
        EXPECT_EQ(nota, c.nota);
    }
}

TEST(ConfrontaStacchi, MatchesAcrossMidnight) {
    const int32_t fine = static_cast<int32_t>(giorno - 1);
    const auto rif = alterni({fine - 200, fine - 100, fine, 99});
    std::string nota;
    EXPECT_EQ(confronta_stacchi(rif, alterni({fine - 198, fine - 98, 1, 101}), giorno, nota), 2);
    EXPECT_EQ(nota, "4 of 4 cuts at 2 frames");
}

}  // namespace

/*
 * Feeds synthetic 4:2:2 frames to the thumbnail sampler and compares its planes, luma measure and
 * JPEG with values worked out by hand. A sample is stored only after somebody has asked for one,
 * and only from a frame whose number is a multiple of five; asking for the measure or the JPEG
 * counts as a request too. The planes and the JPEG are full range, while the measure stays in
 * video range. The last test covers the audio level document and its start index.
 */
#include "web/miniature.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/json.h"
#include "support/processo.h"
#include "web/pagina_console.h"

namespace {

// A 4:2:2 frame (Cb Y Cr Y) whose samples on the thumbnail grid (every
// `passo`-th row and column) differ from all the others.
std::vector<uint8_t> fotogramma_griglia(int w, int h, int passo) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            // These four bytes hold two pixels, which share Cb and Cr. Thumbnail chroma has half
            // the width, so its grid is twice as coarse: with passo 6, Y is marked at x = 0, 6, 12
            // and chroma at 0, 12, 24.
            uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 2];
            const bool riga = y % passo == 0;
            p[0] = riga && x % (2 * passo) == 0 ? 60 : 128;
            p[1] = riga && x % passo == 0 ? 200 : 50;
            p[2] = riga && x % (2 * passo) == 0 ? 190 : 128;
            p[3] = riga && (x + 1) % passo == 0 ? 200 : 50;
        }
    return f;
}

std::vector<uint8_t> fotogramma_piatto(int w, int h, uint8_t y, uint8_t c) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 2);
    for (size_t i = 0; i < f.size(); i += 2) {
        f[i] = c;
        f[i + 1] = y;
    }
    return f;
}

}  // namespace

TEST(Miniature, SamplesTheNearestGridOfEachSize) {
    const std::pair<int, int> casi[] = {{1920, 6}, {3840, 12}};
    for (const auto& [w, passo] : casi) {
        const int h = w * 9 / 16;
        const std::vector<uint8_t> f = fotogramma_griglia(w, h, passo);
        Miniature m;
        m.richiesta();
        m.campiona(f.data(), w * 2, w, h, 10);
        std::vector<uint8_t> y, cb, cr;
        ASSERT_TRUE(m.copia_piena(y, cb, cr)) << w;
        // Integer division cuts the fraction: Y 200 gives 214, Cb 60 gives 51 and Cr 190 gives
        // 198. A single sample taken off the grid lowers a count.
        const uint8_t y_pieno = (200 - 16) * 255 / 219;
        EXPECT_EQ(std::count(y.begin(), y.end(), y_pieno), 320 * 180) << w;
        EXPECT_EQ(std::count(cb.begin(), cb.end(), (60 - 128) * 255 / 224 + 128), 160 * 180) << w;
        EXPECT_EQ(std::count(cr.begin(), cr.end(), (190 - 128) * 255 / 224 + 128), 160 * 180) << w;
    }
}

TEST(Miniature, OnlyEveryFifthFrameWhileRequested) {
    const std::vector<uint8_t> f = fotogramma_piatto(1920, 1080, 100, 128);
    Miniature m;
    m.campiona(f.data(), 3840, 1920, 1080, 0);   // nobody asked yet
    EXPECT_EQ(m.misura_luma(), "{\"y\":null}");  // waits up to 300 ms, then none
    // The measure above counts as a request, so frame 7 is passed over for its number alone and
    // frame 10 for its null pixels. Frame 15 is the first one stored.
    m.campiona(f.data(), 3840, 1920, 1080, 7);
    m.campiona(nullptr, 3840, 1920, 1080, 10);
    EXPECT_EQ(m.misura_luma(), "{\"y\":null}");
    m.campiona(f.data(), 3840, 1920, 1080, 15);
    EXPECT_EQ(m.misura_luma(), "{\"y\":100.0,\"scarto\":0.0,\"fotogramma\":15}");
}

TEST(Miniature, MeasureOfAHalfBlackHalfWhitePicture) {
    std::vector<uint8_t> f = fotogramma_piatto(1920, 1080, 16, 128);
    for (int y = 540; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) f[(static_cast<size_t>(y) * 1920 + x) * 2 + 1] = 235;
    Miniature m;
    m.richiesta();
    m.campiona(f.data(), 3840, 1920, 1080, 5);
    // Half the samples are 16 and half 235: the mean is 125.5 and each sample lies 109.5 away from
    // it.
    EXPECT_EQ(m.misura_luma(), "{\"y\":125.5,\"scarto\":109.5,\"fotogramma\":5}");
}

TEST(Miniature, VideoRangeBecomesFullRange) {
    struct Caso {
        uint8_t y, c, y_pieno, c_pieno;
    };
    // Results outside 0 to 255 are clamped: Y 250 would give 272, chroma 0 would give -17. Chroma
    // 16 becomes 1, not 0, because -127.5 is cut to -127 before 128 is added.
    const Caso casi[] = {
        {16, 128, 0, 128}, {235, 240, 255, 255}, {250, 16, 255, 1}, {0, 0, 0, 0}, {126, 200, 128, 209}};
    for (const Caso& k : casi) {
        const std::vector<uint8_t> f = fotogramma_piatto(1920, 1080, k.y, k.c);
        Miniature m;
        m.richiesta();
        m.campiona(f.data(), 3840, 1920, 1080, 0);
        std::vector<uint8_t> y, cb, cr;
        ASSERT_TRUE(m.copia_piena(y, cb, cr));
        EXPECT_EQ(y[1000], k.y_pieno) << int(k.y);
        EXPECT_EQ(cb[500], k.c_pieno) << int(k.c);
        EXPECT_EQ(cr[500], k.c_pieno) << int(k.c);
    }
}

TEST(Miniature, BlackPictureDecodesAsFullRangeBlack) {
    const std::vector<uint8_t> f = fotogramma_piatto(1920, 1080, 16, 128);
    Miniature m;
    EXPECT_EQ(m.jpeg(), "");  // nothing sampled yet
    m.campiona(f.data(), 3840, 1920, 1080, 5);
    const std::string jpeg = m.jpeg();
    ASSERT_GT(jpeg.size(), 100u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");

    CartellaTemporanea c;
    ASSERT_TRUE(scrivi_file(c.percorso + "/t.jpg", jpeg));
    const RisultatoProcesso r =
        esegui_processo(FFMPEG_EXE, {"-v", "error", "-i", c.percorso + "/t.jpg", "-f", "rawvideo", "-pix_fmt",
                                     "yuvj422p", c.percorso + "/t.yuv"});
    ASSERT_EQ(r.codice, 0) << r.uscita;
    const std::string yuv = leggi_file(c.percorso + "/t.yuv");
    ASSERT_EQ(yuv.size(), 320u * 180 * 2);
    // The first 320 x 180 bytes are Y, the rest Cb and Cr. JPEG is lossy, hence the tolerance of
    // 1; the cast keeps 128 from turning negative where char is signed.
    for (size_t i = 0; i < 320 * 180; i += 97) ASSERT_LE(static_cast<uint8_t>(yuv[i]), 1) << i;
    for (size_t i = 320 * 180; i < yuv.size(); i += 97)
        ASSERT_NEAR(static_cast<uint8_t>(yuv[i]), 128, 1) << i;
}

TEST(Livelli, DecibelsAndStartIndex) {
    EXPECT_EQ(documento_livelli({{1.0f, 0.5f, 0.0f, 0.0000005f, 0.1f}, {}}),
              "{\"passo_s\":0.48,\"ingressi\":[{\"n\":0,\"db\":[0.0,-6.0,-120.0,-120.0,-20.0]},{\"n\":1,"
              "\"db\":[]}]}");
    EXPECT_EQ(documento_livelli({}), "{\"passo_s\":0.48,\"ingressi\":[]}");
    // A missing, negative or non-numeric start counts as 0; of 4x the leading digits are used.
    const std::pair<const char*, size_t> casi[] = {{"", 0},       {"da=12", 12}, {"x=1&da=7", 7},
                                                   {"da=abc", 0}, {"da=-3", 0},  {"da=4x", 4}};
    for (const auto& [q, n] : casi) EXPECT_EQ(indice_livelli(q), n) << q;
}

/*
 * Draws the picture the encoder tests compress: colour bars in the top third and a gradient below,
 * with noise on the luma. Each four bytes are Cb, Y, Cr, Y for two pixels that share their chroma.
 * A larger `guadagno` gives stronger noise, which is harder to compress.
 */
#include <algorithm>

#include "checks/prove.h"

namespace {

struct Barra {
    int y, cb, cr;
};

// The eight bars, white to black, at 75 %.
constexpr Barra barre[8] = {{180, 128, 128}, {168, 44, 136}, {145, 147, 44}, {133, 63, 52},
                            {63, 193, 204},  {51, 109, 212}, {28, 212, 120}, {16, 128, 128}};

uint8_t limita(int v) { return static_cast<uint8_t>(std::clamp(v, 16, 235)); }

}  // namespace

std::vector<uint8_t> immagine_prova(int larghezza, int altezza, int guadagno) {
    // Pixels come in pairs, so an odd width loses its last column.
    const int w = std::max(larghezza, 0) / 2 * 2;
    const int h = std::max(altezza, 0);
    const int g = std::max(guadagno, 0);
    std::vector<uint8_t> img(static_cast<size_t>(w) * 2 * static_cast<size_t>(h), 16);
    if (w == 0 || h == 0) return img;
    // A fixed generator, so every run (and every machine) encodes the same picture.
    uint32_t stato = 12345;
    const auto rumore = [&] {
        stato = stato * 1664525u + 1013904223u;
        // The upper bits are used because the low bits of such a generator repeat quickly. A gain
        // of 8 gives 0 to 16, then -8 to 8.
        return static_cast<int>((stato >> 16) % static_cast<uint32_t>(2 * g + 1)) - g;
    };
    for (int i = 0; i < h; ++i) {
        uint8_t* riga = img.data() + static_cast<size_t>(i) * static_cast<size_t>(w) * 2;
        for (int j = 0; j < w / 2; ++j) {
            int y = 0, cb = 0, cr = 0;
            if (i < h / 3) {
                // At width 1920 each bar takes 120 pairs; the last pair, j = 959, gives 15344 /
                // 1920 = 7.
                const Barra& b = barre[(16 * j) / w];
                y = b.y;
                cb = b.cb;
                cr = b.cr;
            } else {
                y = ((2 * j + i) * 190) / (h + w) + 30;
                cb = (76 * j) / (w / 2) + 90;
                cr = 166 - (76 * i) / h;
            }
            uint8_t* p = riga + static_cast<size_t>(j) * 4;
            p[0] = limita(cb);
            p[1] = limita(y + rumore());
            p[2] = limita(cr);
            p[3] = limita(y + rumore());
        }
    }
    return img;
}

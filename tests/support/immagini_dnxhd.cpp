/*
 * Synthetic 8-bit 4:2:2 test pictures are built from integer arithmetic alone, then packed into
 * the raw byte layout of a named pixel format. immagine_dnxhd seeds a generator from the type name
 * and the frame number and fills the three planes in one pass; immagine_nel_formato turns them
 * into one buffer. The same arguments give the same picture on each run. Unknown names yield an
 * empty result instead of an error.
 */
#include "support/immagini_dnxhd.h"

#include <algorithm>

namespace {

// SplitMix64: small, fast and the same everywhere.
struct Caso {
    uint64_t stato;
    uint64_t prossimo() {
        uint64_t z = (stato += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    int fino_a(int n) { return static_cast<int>((prossimo() >> 32) % static_cast<uint64_t>(n)); }
    // Approximately Gaussian with standard deviation `sigma`, rounded: the sum
    // of twelve uniform 16-bit values has a variance of 12 / 12 in units of
    // 65536 (integers only, so no libm differences between machines).
    int gauss(int sigma) {
        int64_t s = 0;
        for (int i = 0; i < 3; ++i) {
            const uint64_t v = prossimo();
            s += static_cast<int64_t>(v & 0xffff) + static_cast<int64_t>((v >> 16) & 0xffff) +
                 static_cast<int64_t>((v >> 32) & 0xffff) + static_cast<int64_t>(v >> 48);
        }
        // Twelve values averaging almost 32768 sum to about 6 * 65536, so subtracting that centres
        // the noise on zero.
        const int64_t centrato = (s - 6 * 65536) * sigma;
        // Division truncates towards zero, so half a unit is added away from zero first: 98304
        // (1.5) gives 2 and -98304 gives -2.
        return static_cast<int>((centrato + (centrato >= 0 ? 32768 : -32768)) / 65536);
    }
};

// The clamp works on the int, before narrowing; otherwise 260 would wrap to 4.
uint8_t stringi(int v, int basso, int alto) { return static_cast<uint8_t>(std::clamp(v, basso, alto)); }

struct Barra {
    int y, cb, cr;
};
constexpr Barra barre[8] = {{180, 128, 128}, {168, 44, 136}, {145, 147, 44}, {133, 63, 52},
                            {63, 193, 204},  {51, 109, 212}, {28, 212, 120}, {16, 128, 128}};

// A smooth picture: a diagonal luma ramp, chroma ramps across and down.
int luma_gradiente(int x, int y, int w, int h) { return (x + y) * 190 / (w + h) + 30; }
// j counts chroma columns, hence w / 2: at w = 1920 the ramp runs from 90 to 165.
int cb_gradiente(int j, int w) { return 76 * j / (w / 2) + 90; }
int cr_gradiente(int y, int h) { return 166 - 76 * y / h; }

}  // namespace

const std::vector<std::string>& tipi_immagine_dnxhd() {
    static const std::vector<std::string> tipi = {"barre",  "gradiente", "gauss3",
                                                  "gauss6", "gauss12",   "bianco"};
    return tipi;
}

ImmaginePlanare immagine_dnxhd(const std::string& tipo, int w, int h, int numero) {
    ImmaginePlanare p;
    int sigma = 0;
    if (tipo == "gauss3") sigma = 3;
    if (tipo == "gauss6") sigma = 6;
    if (tipo == "gauss12") sigma = 12;
    const bool noto = tipo == "barre" || tipo == "gradiente" || tipo == "bianco" || sigma > 0;
    if (!noto || w <= 0 || h <= 0) return p;
    p.larghezza = w;
    p.altezza = h;
    // Chroma has half the luma width and the full height.
    const int wc = w / 2;
    p.y.resize(static_cast<size_t>(w) * h);
    p.cb.resize(static_cast<size_t>(wc) * h);
    p.cr.resize(static_cast<size_t>(wc) * h);
    uint64_t seme = 0x5045'4c41'474f'5241ull ^ (static_cast<uint64_t>(numero) << 32);
    // Mixing in the name gives each type its own noise for the same frame number.
    for (char c : tipo) seme = seme * 131 + static_cast<unsigned char>(c);
    Caso caso{seme};

    for (int y = 0; y < h; ++y)
        for (int j = 0; j < wc; ++j) {
            const size_t ic = static_cast<size_t>(y) * wc + j;
            // Each chroma sample covers two luma samples: with w = 8, y = 1 and j = 3, ic is 7 and
            // iy is 14, paired with 15.
            const size_t iy = static_cast<size_t>(y) * w + 2 * j;
            if (tipo == "barre") {
                // With wc = 960 each bar is 120 chroma columns wide: j = 119 gives bar 0 and j =
                // 120 gives bar 1.
                const Barra& b = barre[(8 * j) / wc];
                p.y[iy] = p.y[iy + 1] = static_cast<uint8_t>(b.y);
                p.cb[ic] = static_cast<uint8_t>(b.cb);
                p.cr[ic] = static_cast<uint8_t>(b.cr);
            } else if (tipo == "bianco") {
                // Luma falls in 16 to 235 and chroma in 16 to 240, the limits also used by the
                // clamps below.
                p.y[iy] = static_cast<uint8_t>(16 + caso.fino_a(220));
                p.y[iy + 1] = static_cast<uint8_t>(16 + caso.fino_a(220));
                p.cb[ic] = static_cast<uint8_t>(16 + caso.fino_a(225));
                p.cr[ic] = static_cast<uint8_t>(16 + caso.fino_a(225));
            } else {
                // Mild noise of ±2 on the plain gradient, Gaussian noise on
                // every sample for the camera-like pictures.
                auto rumore = [&] { return sigma > 0 ? caso.gauss(sigma) : caso.fino_a(5) - 2; };
                // Each sample takes fresh noise from the one generator, so reordering these four
                // lines would change the picture.
                p.y[iy] = stringi(luma_gradiente(2 * j, y, w, h) + rumore(), 16, 235);
                p.y[iy + 1] = stringi(luma_gradiente(2 * j + 1, y, w, h) + rumore(), 16, 235);
                p.cb[ic] = stringi(cb_gradiente(j, w) + rumore(), 16, 240);
                p.cr[ic] = stringi(cr_gradiente(y, h) + rumore(), 16, 240);
            }
        }
    return p;
}

std::vector<uint8_t> immagine_nel_formato(const ImmaginePlanare& im, const std::string& formato) {
    std::vector<uint8_t> v;
    if (formato == "yuv422p") {
        for (const auto* piano : {&im.y, &im.cb, &im.cr}) v.insert(v.end(), piano->begin(), piano->end());
        return v;
    }
    const bool pieno = formato == "yuv444p10le";
    if (!pieno && formato != "yuv422p10le") return v;
    auto metti = [&v](uint8_t x) {
        // Repeating the top two bits at the bottom stretches 8 bits over the full 10-bit range:
        // 255 becomes 1020 | 3 = 1023, and 0 stays 0. The low byte goes out first.
        const unsigned d = static_cast<unsigned>(x) << 2 | x >> 6;
        v.push_back(static_cast<uint8_t>(d & 0xff));
        v.push_back(static_cast<uint8_t>(d >> 8));
    };
    for (uint8_t x : im.y) metti(x);
    for (const auto* piano : {&im.cb, &im.cr})
        for (uint8_t x : *piano) {
            metti(x);
            // 4:4:4 needs chroma as wide as luma, so each sample is written twice.
            if (pieno) metti(x);
        }
    return v;
}

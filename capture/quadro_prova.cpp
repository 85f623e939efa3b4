/*
 * Paints a 4:2:2 test picture into a buffer that is kept from frame to frame. Preparation fixes
 * the geometry, draws the static parts and finishes by drawing frame 0, so it must run before any
 * update. Each update erases the square from a saved row of bars, draws it at its new place and
 * rewrites the timecode. With noise on, the result is then combined with a random table into a
 * second buffer, so the clean picture never accumulates noise.
 */
#include "capture/quadro_prova.h"

#include <cstdio>
#include <cstring>

namespace {

// 75% colour bars in video range: white, yellow, cyan, green, magenta, red,
// blue, black.
struct Barra {
    uint8_t y, cb, cr;
};
constexpr Barra barre[8] = {{180, 128, 128}, {168, 44, 136}, {145, 147, 44}, {134, 63, 52},
                            {63, 193, 204},  {51, 109, 212}, {28, 212, 120}, {16, 128, 128}};

// Segments a to g of the digits 0 to 9 (bit 0 = a, top, clockwise, g middle).
constexpr uint8_t segmenti[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Rounds down to an even number, 67 to 66. Two neighbouring pixels share one Cb and one Cr, so
// horizontal positions and widths must cover whole pairs.
int pari(int v) { return v & ~1; }

// Noise table: lines start at a random multiple of 4 below this, so that a
// pixel pair keeps its Cb Y Cr Y order over the table's values.
constexpr uint32_t scostamenti = 1u << 16;

// A small fast generator (xorshift), seeded per frame.
uint32_t prossimo(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

}  // namespace

void QuadroProva::prepara(int larghezza, int altezza, int numero_porta, int rumore) {
    larghezza_ = pari(larghezza);
    altezza_ = altezza;
    immagine_.assign(size_t(larghezza_) * altezza_ * 2, 0);
    numero_porta_ = numero_porta;
    rumore_ = rumore < 0 ? 0 : rumore > rumore_massimo ? rumore_massimo : rumore;
    if (rumore_ > 0) {
        con_rumore_.assign(immagine_.size(), 0);
        // A line may start at any offset below `scostamenti`, so the table has one more line of
        // bytes after it and reads need no wrapping.
        tabella_rumore_.resize(scostamenti + size_t(larghezza_) * 2);
        uint32_t s = 0x9E3779B9u ^ uint32_t(numero_porta);
        const uint32_t valori = uint32_t(2 * rumore_ + 1);
        // With rumore_ = 20, valori is 41: the remainder runs from 0 to 40 and the stored value
        // from -20 to 20, which fits an int8_t.
        for (int8_t& v : tabella_rumore_) v = int8_t(int((prossimo(s) >> 8) % valori) - rumore_);
    } else {
        con_rumore_.clear();
        con_rumore_.shrink_to_fit();
        tabella_rumore_.clear();
        tabella_rumore_.shrink_to_fit();
    }
    altezza_barre_ = altezza_ * 3 / 4;
    riga_barre_.resize(size_t(larghezza_) * 2);
    for (int x = 0; x < larghezza_; x += 2) {
        // At a width of 1920 each bar takes 240 pixels: x = 238 gives index 0 and x = 240 gives 1.
        // As x stays below the width, the index never reaches 8.
        const Barra& b = barre[x * 8 / larghezza_];
        uint8_t* p = &riga_barre_[size_t(x) * 2];
        p[0] = b.cb;
        p[1] = b.y;
        p[2] = b.cr;
        p[3] = b.y;
    }
    for (int y = 0; y < altezza_barre_; ++y)
        std::memcpy(&immagine_[size_t(y) * riga_byte()], riga_barre_.data(), riga_barre_.size());
    riempi(0, altezza_barre_, larghezza_, altezza_ - altezza_barre_, {16, 128, 128});

    // For a height of 1080 the bars take 810 rows, the side is 180 and the square starts at row
    // 315, centred in the bars.
    lato_ = pari(altezza_ / 6);
    y_quadrato_ = (altezza_barre_ - lato_) / 2;
    // Marks that no square is drawn yet, so the first update skips the erasing.
    x_precedente_ = -1;
    alto_cifra_ = altezza_ / 8;
    largo_cifra_ = pari(alto_cifra_ / 2);
    spessore_ = pari(alto_cifra_ / 10) > 2 ? pari(alto_cifra_ / 10) : 2;
    y_testo_ = altezza_barre_ + (altezza_ - altezza_barre_ - alto_cifra_) / 2;
    // The port number on the left, the timecode centred.
    char numero[16];
    // The remainder keeps at most three digits, so the number ends before the timecode: at
    // 1920x1080 it starts at 66, three cells of 99 end at 363, and the timecode starts at 414.
    std::snprintf(numero, sizeof numero, "%d", numero_porta % 1000);
    disegna_testo(largo_cifra_, y_testo_, numero, {235, 128, 128});
    const int passo = largo_cifra_ + largo_cifra_ / 2;
    // Eleven is the number of characters in HH:MM:SS:FF. Each takes one and a half digit widths.
    x_testo_ = pari((larghezza_ - 11 * passo) / 2);
    aggiorna(0, -1);
}

int QuadroProva::x_quadrato(int64_t fotogramma) const {
    const int corsa = larghezza_ - lato_;
    // The square crosses the picture in 100 frames and then jumps back. With 1740 pixels of
    // travel, frame 50 gives 878, frame 99 gives 1740 and frame 100 gives 0 again.
    return pari(static_cast<int>((fotogramma % 100) * corsa / 99));
}

void QuadroProva::aggiorna(int64_t fotogramma, int32_t tc) {
    if (immagine_.empty()) return;
    // The old square must go before x_precedente_ is overwritten, since that field is the sole
    // record of where it stands.
    if (x_precedente_ >= 0) ripristina_barre(x_precedente_, y_quadrato_, lato_, lato_);
    x_precedente_ = x_quadrato(fotogramma);
    riempi(x_precedente_, y_quadrato_, lato_, lato_, {235, 128, 128});

    char testo[16] = "--:--:--:--";
    if (tc >= 0) {
        // For tc = 90030, f is 5 and s is 3601, which prints 01:00:01:05. Hours wrap at 100 to
        // keep two digits.
        const int f = tc % 25;
        const int s = tc / 25;
        std::snprintf(testo, sizeof testo, "%02d:%02d:%02d:%02d", (s / 3600) % 100, (s / 60) % 60, s % 60, f);
    }
    const int passo = largo_cifra_ + largo_cifra_ / 2;
    // Digits paint just their lit segments, so the old text has to be blanked first or its
    // segments would show through.
    riempi(x_testo_, y_testo_, 11 * passo, alto_cifra_, {16, 128, 128});
    disegna_testo(x_testo_, y_testo_, testo, {235, 128, 128});
    // Comes last because it reads the finished clean picture.
    if (rumore_ > 0) aggiungi_rumore(fotogramma);
}

namespace {

// Pattern plus noise, kept in 16 … 235 as the test picture of the encode
// check. Blocks of a fixed length over pointers that cannot overlap, so the
// compiler turns the block into vector instructions.
constexpr size_t blocco = 64;

void somma_blocco(const uint8_t* __restrict pulita, const int8_t* __restrict rumore,
                  uint8_t* __restrict uscita) {
    for (size_t i = 0; i < blocco; ++i) {
        int v = int(pulita[i]) + int(rumore[i]);
        v = v < 16 ? 16 : v;
        v = v > 235 ? 235 : v;
        uscita[i] = uint8_t(v);
    }
}

}  // namespace

void QuadroProva::aggiungi_rumore(int64_t fotogramma) {
    // The seed depends on frame and port alone, so the same frame of the same port gets the same
    // noise each time it is drawn.
    uint32_t s = uint32_t(fotogramma) * 2654435761u ^ uint32_t(fotogramma >> 32) ^
                 (uint32_t(numero_porta_) << 24) ^ 0x5bd1e995u;
    if (s == 0) s = 1;  // xorshift stays at 0 forever
    const size_t riga = size_t(riga_byte());
    for (int y = 0; y < altezza_; ++y) {
        const size_t da = size_t(prossimo(s) % scostamenti) & ~size_t(3);
        const uint8_t* pulita = &immagine_[size_t(y) * riga];
        const int8_t* rumore = &tabella_rumore_[da];
        uint8_t* uscita = &con_rumore_[size_t(y) * riga];
        size_t i = 0;
        for (; i + blocco <= riga; i += blocco) somma_blocco(pulita + i, rumore + i, uscita + i);
        // Handles the bytes left after the whole blocks: a row of 2000 bytes has 31 blocks of 64
        // and 16 bytes over.
        for (; i < riga; ++i) {
            const int v = int(pulita[i]) + int(rumore[i]);
            uscita[i] = uint8_t(v < 16 ? 16 : v > 235 ? 235 : v);
        }
    }
}

void QuadroProva::riempi(int x, int y, int l, int a, Colore c) {
    x = pari(x);
    l = pari(l);
    // A rectangle that doesn't fit is dropped whole, not clipped. This check is what keeps the
    // writes below inside the buffer.
    if (x < 0 || y < 0 || x + l > larghezza_ || y + a > altezza_ || l <= 0 || a <= 0) return;
    uint8_t* prima = &immagine_[size_t(y) * riga_byte() + size_t(x) * 2];
    for (int i = 0; i < l; i += 2) {
        prima[i * 2] = c.cb;
        prima[i * 2 + 1] = c.y;
        prima[i * 2 + 2] = c.cr;
        prima[i * 2 + 3] = c.y;
    }
    // The first row is built pixel pair by pixel pair, then copied to the others.
    for (int r = 1; r < a; ++r) std::memcpy(prima + size_t(r) * riga_byte(), prima, size_t(l) * 2);
}

void QuadroProva::ripristina_barre(int x, int y, int l, int a) {
    // Stops at the end of the bars, since the strip below has a different background. The columns
    // aren't checked, so x and l must be even and lie within a row.
    for (int r = y; r < y + a && r < altezza_barre_; ++r)
        std::memcpy(&immagine_[size_t(r) * riga_byte() + size_t(x) * 2], &riga_barre_[size_t(x) * 2],
                    size_t(l) * 2);
}

// The value indexes the segment table, so it must be from 0 to 9. Lower verticals take the rest of
// the height after a / 2, so that an odd height leaves no gap: 135 splits into 67 and 68.
void QuadroProva::cifra(int x, int y, int valore, Colore c) {
    const int l = largo_cifra_;
    const int a = alto_cifra_;
    const int s = spessore_;
    const int m = y + (a - s) / 2;
    const uint8_t bit = segmenti[valore];
    if (bit & 0x01) riempi(x, y, l, s, c);                          // a
    if (bit & 0x02) riempi(x + l - s, y, s, a / 2, c);              // b
    if (bit & 0x04) riempi(x + l - s, y + a / 2, s, a - a / 2, c);  // c
    if (bit & 0x08) riempi(x, y + a - s, l, s, c);                  // d
    if (bit & 0x10) riempi(x, y + a / 2, s, a - a / 2, c);          // e
    if (bit & 0x20) riempi(x, y, s, a / 2, c);                      // f
    if (bit & 0x40) riempi(x, m, l, s, c);                          // g
}

// Draws one cell per character and returns the x after the last one. A character other than a
// digit, colon or dash leaves its cell untouched but still advances.
int QuadroProva::disegna_testo(int x, int y, const char* testo, Colore c) {
    const int passo = largo_cifra_ + largo_cifra_ / 2;
    for (const char* p = testo; *p; ++p, x += passo) {
        if (*p >= '0' && *p <= '9') {
            cifra(x, y, *p - '0', c);
        } else if (*p == ':') {
            const int cx = x + (largo_cifra_ - spessore_) / 2;
            riempi(cx, y + alto_cifra_ / 4, spessore_, spessore_, c);
            riempi(cx, y + alto_cifra_ * 3 / 4 - spessore_, spessore_, spessore_, c);
        } else if (*p == '-') {
            riempi(x, y + (alto_cifra_ - spessore_) / 2, largo_cifra_, spessore_, c);
        }
    }
    return x;
}

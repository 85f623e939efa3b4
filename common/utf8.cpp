/*
 * Replaces ill-formed UTF-8 in two passes: the first only measures the valid start of the text,
 * and the second, run when something is wrong, copies from there and substitutes. Both rely on the
 * same sequence test, which looks at the lead byte, then the second byte's range, then the rest.
 */
#include "common/utf8.h"

namespace {

const char sostituto[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, 0 when there is none.
size_t sequenza(const std::string& t, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(t[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n = 0;
    unsigned char min2 = 0x80, max2 = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) min2 = 0xA0;  // overlong
        if (c == 0xED) max2 = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) min2 = 0x90;  // overlong
        if (c == 0xF4) max2 = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // Must come before the reads below, which would otherwise run past a sequence cut off by the
    // end of the text.
    if (i + n > t.size()) return 0;
    if (b(i + 1) < min2 || b(i + 1) > max2) return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

std::string utf8_valido(const std::string& testo) {
    size_t i = 0;
    while (i < testo.size()) {
        const size_t n = sequenza(testo, i);
        if (n == 0) break;
        i += n;
    }
    if (i == testo.size()) return testo;
    std::string r = testo.substr(0, i);
    while (i < testo.size()) {
        const size_t n = sequenza(testo, i);
        if (n == 0) {
            r += sostituto;
            // Advances a single byte, so a final E2 82 gives two replacements, one for each byte.
            ++i;
        } else {
            r.append(testo, i, n);
            i += n;
        }
    }
    return r;
}

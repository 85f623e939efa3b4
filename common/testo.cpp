#include "common/testo.h"

#include <algorithm>

namespace {

constexpr const char* sostituto = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string utf8_valido(const std::string& testo) {
    std::string r;
    r.reserve(testo.size());
    const size_t n = testo.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(testo[i]);
        if (b < 0x80) {
            r += static_cast<char>(b);
            ++i;
            continue;
        }
        // Length of the sequence the lead byte announces, and the range its
        // second byte must fall in (narrower after E0, ED, F0 and F4, which
        // rules out overlong forms, surrogates and values above U+10FFFF).
        int lunghezza = 0;
        unsigned char minimo = 0x80, massimo = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            lunghezza = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            lunghezza = 3;
            if (b == 0xE0) minimo = 0xA0;
            if (b == 0xED) massimo = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            lunghezza = 4;
            if (b == 0xF0) minimo = 0x90;
            if (b == 0xF4) massimo = 0x8F;
        }
        if (lunghezza == 0) {
            r += sostituto;
            ++i;
            continue;
        }
        size_t j = i + 1;
        int letti = 1;
        while (letti < lunghezza && j < n) {
            const unsigned char c = static_cast<unsigned char>(testo[j]);
            const bool buono = letti == 1 ? (c >= minimo && c <= massimo) : (c >= 0x80 && c <= 0xBF);
            if (!buono) break;
            ++j;
            ++letti;
        }
        if (letti == lunghezza)
            r.append(testo, i, j - i);
        else
            r += sostituto;
        i = j;
    }
    return r;
}

std::string parola_shell(const std::string& testo) {
    std::string r = "'";
    for (char c : testo) {
        if (c == '\'')
            r += "'\\''";
        else
            r += c;
    }
    return r + "'";
}

std::string utf8_troncato(const std::string& testo, size_t massimo) {
    std::string r = utf8_valido(testo.size() > massimo + 4 ? testo.substr(0, massimo + 4) : testo);
    if (r.size() <= massimo) return r;
    size_t fine = massimo;
    // Back to the start of the character that straddles the limit.
    while (fine > 0 && (static_cast<unsigned char>(r[fine]) & 0xC0) == 0x80) --fine;
    r.resize(fine);
    return r;
}

std::string testo_visibile(const std::string& testo, size_t massimo) {
    // Bounded before the work, so a huge reply costs no more than a short one.
    const std::string valido = utf8_valido(testo.size() > 4 * massimo + 4 ? testo.substr(0, 4 * massimo + 4) : testo);
    std::string r;
    r.reserve(std::min(valido.size(), massimo));
    for (size_t i = 0; i < valido.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(valido[i]);
        if (b < 0x20 || b == 0x7F) continue;
        if (b == 0xC2 && i + 1 < valido.size() && static_cast<unsigned char>(valido[i + 1]) < 0xA0) {
            ++i;  // U+0080 … U+009F
            continue;
        }
        r += static_cast<char>(b);
    }
    return utf8_troncato(r, massimo);
}

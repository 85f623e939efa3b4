/*
 * Checks a text in two passes. A byte scan first makes sure that the whole text is well-formed
 * UTF-8, then a recursive descent parser walks it once from the start, storing no values. The
 * parser's rules share one position and one error text: each moves the position past what it
 * accepts, or returns false, which its callers hand straight up. Since the encoding is settled
 * first, the string rule can step over bytes from 0x80 up one at a time.
 */
#include "support/json_valido.h"

#include <cstring>

namespace {

struct Lettore {
    const std::string& t;
    size_t i = 0;
    std::string errore;

    // Keeps the first reason only, with the position where the parser stood. The false it returns
    // lets a rule report and fail in one statement.
    bool fallisci(const char* perche) {
        if (errore.empty()) errore = std::string(perche) + " at byte " + std::to_string(i);
        return false;
    }
    void spazi() {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    }
    bool letterale(const char* l) {
        const size_t n = std::strlen(l);
        // compare() stops at the end of the text, so a cut "tru" is unequal and not read past its
        // end.
        if (t.compare(i, n, l) != 0) return fallisci("bad literal");
        i += n;
        return true;
    }
    bool numero() {
        const size_t inizio = i;
        if (i < t.size() && t[i] == '-') ++i;
        if (i >= t.size() || !isdigit(static_cast<unsigned char>(t[i]))) return fallisci("bad number");
        // A leading zero ends the integer part: in "012" the number is just 0, and the caller then
        // fails on the 1, where it wants a comma, a bracket or the end.
        if (t[i] == '0')
            ++i;
        else
            while (i < t.size() && isdigit(static_cast<unsigned char>(t[i]))) ++i;
        if (i < t.size() && t[i] == '.') {
            ++i;
            if (i >= t.size() || !isdigit(static_cast<unsigned char>(t[i]))) return fallisci("bad fraction");
            while (i < t.size() && isdigit(static_cast<unsigned char>(t[i]))) ++i;
        }
        if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
            ++i;
            if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
            if (i >= t.size() || !isdigit(static_cast<unsigned char>(t[i]))) return fallisci("bad exponent");
            while (i < t.size() && isdigit(static_cast<unsigned char>(t[i]))) ++i;
        }
        return i > inizio;
    }
    bool stringa() {
        if (i >= t.size() || t[i] != '"') return fallisci("string expected");
        ++i;
        while (i < t.size()) {
            const unsigned char c = static_cast<unsigned char>(t[i]);
            if (c == '"') {
                ++i;
                return true;
            }
            if (c < 0x20) return fallisci("raw control byte in a string");
            if (c == '\\') {
                ++i;
                if (i >= t.size()) return fallisci("truncated escape");
                const char e = t[i];
                if (e == 'u') {
                    // The position is on the u, so the digits are the next four bytes and the step
                    // of 5 lands just after them.
                    for (int k = 1; k <= 4; ++k)
                        if (i + k >= t.size() || !isxdigit(static_cast<unsigned char>(t[i + k])))
                            return fallisci("bad \\u escape");
                    i += 5;
                    continue;
                }
                if (!std::strchr("\"\\/bfnrt", e)) return fallisci("bad escape");
                ++i;
                continue;
            }
            ++i;
        }
        return fallisci("unterminated string");
    }
    bool valore(int profondita) {
        // Bounds the recursion, so that deep nesting gives an error and not a stack overflow. The
        // outermost value has depth 0: 101 empty arrays inside one another pass, 102 do not.
        if (profondita > 100) return fallisci("too deep");
        spazi();
        if (i >= t.size()) return fallisci("value expected");
        const char c = t[i];
        if (c == '{') {
            ++i;
            spazi();
            // The empty object is accepted only here. The loop wants a key after each comma, so
            // {"a":1,} fails at the closing brace.
            if (i < t.size() && t[i] == '}') return ++i, true;
            for (;;) {
                spazi();
                if (!stringa()) return false;
                spazi();
                if (i >= t.size() || t[i] != ':') return fallisci("':' expected");
                ++i;
                if (!valore(profondita + 1)) return false;
                spazi();
                if (i < t.size() && t[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < t.size() && t[i] == '}') return ++i, true;
                return fallisci("',' or '}' expected");
            }
        }
        if (c == '[') {
            ++i;
            spazi();
            if (i < t.size() && t[i] == ']') return ++i, true;
            for (;;) {
                if (!valore(profondita + 1)) return false;
                spazi();
                if (i < t.size() && t[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < t.size() && t[i] == ']') return ++i, true;
                return fallisci("',' or ']' expected");
            }
        }
        if (c == '"') return stringa();
        if (c == 't') return letterale("true");
        if (c == 'f') return letterale("false");
        if (c == 'n') return letterale("null");
        // Whatever else comes first is tried as a number, so the bracket after the comma in [1,]
        // is reported as "bad number".
        return numero();
    }
};

// Position of the first byte that is not part of well-formed UTF-8, or npos.
size_t utf8_errato(const std::string& t) {
    size_t i = 0;
    while (i < t.size()) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        size_t n = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII
        // characters.
        if (c >= 0xC2 && c <= 0xDF)
            n = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            // Only the second byte has narrower bounds: after E0 and F0 they shut out overlong
            // forms, after ED the surrogates, after F4 code points above 10FFFF. E0 80 80 is thus
            // refused at the position of E0.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else
            return i;
        if (i + n > t.size()) return i;
        const unsigned c1 = static_cast<unsigned char>(t[i + 1]);
        if (c1 < lo || c1 > hi) return i;
        for (size_t k = 2; k < n; ++k) {
            const unsigned ck = static_cast<unsigned char>(t[i + k]);
            if (ck < 0x80 || ck > 0xBF) return i;
        }
        i += n;
    }
    return std::string::npos;
}

}  // namespace

std::string errore_json(const std::string& testo) {
    const size_t u = utf8_errato(testo);
    if (u != std::string::npos) return "invalid UTF-8 at byte " + std::to_string(u);
    Lettore l{testo};
    if (!l.valore(0)) return l.errore;
    l.spazi();
    if (l.i != testo.size()) return "text after the value at byte " + std::to_string(l.i);
    return {};
}

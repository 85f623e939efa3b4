/*
 * Checks, composes and reads JSON as plain text, and loads and saves whole files. The checker
 * walks the text with one cursor that never moves back: each rule consumes what it matches, and
 * the first mismatch refuses the whole text. The key lookup does not use that checker; it scans
 * for the quoted key and takes what follows the next colon, so it also works on text that is not
 * well formed.
 */
#include "common/json.h"
#include "platform/sistema.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct ChiudiFile {
    void operator()(std::FILE* f) const { if (f) std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, ChiudiFile>;

bool spazio(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool cifra(char c) { return c >= '0' && c <= '9'; }

bool esadecimale(char c) { return cifra(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A strict reader that only says whether the text holds, position by position.
struct Sintassi {
    const std::string& t;
    size_t i = 0;

    void spazi() {
        while (i < t.size() && spazio(t[i])) ++i;
    }
    // Moves the cursor only on a match, so callers can also use it to try an optional character,
    // such as a sign, and ignore the result.
    bool c(char atteso) {
        if (i >= t.size() || t[i] != atteso) return false;
        ++i;
        return true;
    }
    bool letterale(const char* l) {
        for (; *l; ++l)
            if (!c(*l)) return false;
        return true;
    }
    bool cifre() {
        const size_t da = i;
        while (i < t.size() && cifra(t[i])) ++i;
        return i > da;
    }
    bool numero() {
        c('-');
        // A leading zero stands alone: in "012" the number ends after the 0, and the caller then
        // refuses the 1 where it wants a comma or a closing bracket.
        if (c('0')) {
        } else if (!cifre()) {
            return false;
        }
        if (c('.') && !cifre()) return false;
        if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
            ++i;
            if (!c('+')) c('-');
            if (!cifre()) return false;
        }
        return true;
    }
    bool stringa() {
        if (!c('"')) return false;
        while (i < t.size()) {
            const char x = t[i++];
            if (x == '"') return true;
            // The cast matters where char is signed: bytes from 0x80 up would compare as negative
            // and be refused as control characters.
            if (static_cast<unsigned char>(x) < 0x20) return false;
            if (x != '\\') continue;
            if (i >= t.size()) return false;
            const char e = t[i++];
            if (e == 'u') {
                for (int k = 0; k < 4; ++k)
                    if (i >= t.size() || !esadecimale(t[i++])) return false;
            } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                       e != 't') {
                return false;
            }
        }
        return false;
    }
    bool oggetto(int profondita) {
        // The outermost object arrives here with 1, so 64 levels pass and the 65th fails. The
        // limit also bounds the recursion through valore, and with it the stack a hostile text can
        // use.
        if (profondita > 64 || !c('{')) return false;
        spazi();
        if (c('}')) return true;
        for (;;) {
            spazi();
            if (!stringa()) return false;
            spazi();
            if (!c(':') || !valore(profondita)) return false;
            spazi();
            if (c('}')) return true;
            if (!c(',')) return false;
        }
    }
    bool lista(int profondita) {
        if (profondita > 64 || !c('[')) return false;
        spazi();
        if (c(']')) return true;
        for (;;) {
            if (!valore(profondita)) return false;
            spazi();
            if (c(']')) return true;
            if (!c(',')) return false;
        }
    }
    // Skips the white space before a value but not after it; oggetto, lista and
    // oggetto_json_valido do that themselves.
    bool valore(int profondita) {
        spazi();
        if (i >= t.size()) return false;
        switch (t[i]) {
        case '{': return oggetto(profondita + 1);
        case '[': return lista(profondita + 1);
        case '"': return stringa();
        case 't': return letterale("true");
        case 'f': return letterale("false");
        case 'n': return letterale("null");
        // Anything else must be a number; a stray letter or bracket fails there for want of a
        // digit.
        default: return numero();
        }
    }
};

}  // namespace

bool oggetto_json_valido(const std::string& testo) {
    Sintassi s{testo};
    s.spazi();
    // The brace is tested first because valore alone would also accept a list, a string or a bare
    // number.
    if (s.i >= testo.size() || testo[s.i] != '{' || !s.valore(0)) return false;
    s.spazi();
    return s.i == testo.size();
}

std::string stringa_json(const std::string& testo) {
    std::string r;
    r.reserve(testo.size() + 2);
    r += '"';
    for (char c : testo) {
        const unsigned char b = static_cast<unsigned char>(c);
        switch (c) {
        case '"': r += "\\\""; break;
        case '\\': r += "\\\\"; break;
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        case '\t': r += "\\t"; break;
        default:
            if (b < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", b);
                r += esc;
            } else {
                r += c;
            }
        }
    }
    r += '"';
    return r;
}

std::string numero_json(double valore, unsigned decimali) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(decimali), valore);
    return buf;
}

std::string valore_json(const std::string& d, const std::string& chiave) {
    // With both quotes in the needle, looking for "nome" does not stop at "cognome" or "nomea".
    const std::string ago = "\"" + chiave + "\"";
    if (d.size() < ago.size()) return {};
    size_t p = d.find(ago);
    if (p == std::string::npos) return {};
    p = d.find(':', p + ago.size());
    if (p == std::string::npos) return {};
    ++p;
    while (p < d.size() && spazio(d[p])) ++p;
    if (p >= d.size()) return {};

    std::string r;
    if (d[p] == '"') {
        // Ends at the first unescaped quote; when the text runs out before one, what was gathered
        // so far is returned.
        for (++p; p < d.size() && d[p] != '"'; ++p) {
            if (d[p] != '\\') {
                r += d[p];
                continue;
            }
            if (p + 1 >= d.size()) {  // a trailing backslash stands for itself
                r += '\\';
                break;
            }
            const char e = d[++p];
            if (e == 'n') r += '\n';
            else if (e == 't') r += '\t';
            else if (e == 'r') r += '\r';
            else if (e == 'u') {
                // p is on the 'u' here, so the four digits are p + 1 to p + 4 and the last must
                // still lie inside the text.
                if (p + 4 < d.size()) {
                    const std::string hex = d.substr(p + 1, 4);
                    r += static_cast<char>(std::strtol(hex.c_str(), nullptr, 16) & 0xFF);
                    p += 4;
                } else {
                    r += 'u';
                }
            } else {
                r += e;
            }
        }
        return r;
    }
    // A scalar has no closing mark of its own: from "a": 12 } the cut at the brace leaves "12 ",
    // and the loop below drops the space.
    const size_t fine = d.find_first_of(",}\n\r", p);
    r = d.substr(p, fine == std::string::npos ? std::string::npos : fine - p);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

std::string leggi_file(const std::filesystem::path& percorso) {
    File f(piattaforma::apri_file(percorso, "rb"));
    if (!f) return {};
    std::string r;
    char blocco[65536];
    for (;;) {
        const size_t n = std::fread(blocco, 1, sizeof blocco, f.get());
        // Zero means the end of the file or a read error; either way the bytes read so far are
        // returned.
        if (n == 0) break;
        r.append(blocco, n);
    }
    return r;
}

std::string senza_bom(const std::string& testo) {
    return testo.rfind("\xEF\xBB\xBF", 0) == 0 ? testo.substr(3) : testo;
}

std::string leggi_json(const std::filesystem::path& percorso) { return senza_bom(leggi_file(percorso)); }

bool scrivi_file(const std::filesystem::path& percorso, const std::string& contenuto) {
    std::FILE* f = piattaforma::apri_file(percorso, "wb");
    if (!f) return false;
    // Empty content skips the write, and 0 == 0 still counts as success: opening with "wb" has
    // already emptied the file.
    const size_t scritti = contenuto.empty() ? 0 : std::fwrite(contenuto.data(), 1, contenuto.size(), f);
    // Closing flushes the buffered bytes, so a full disk may show up only here. It comes before
    // the return expression so that a short write still closes the file.
    const bool chiuso = std::fclose(f) == 0;
    return scritti == contenuto.size() && chiuso;
}

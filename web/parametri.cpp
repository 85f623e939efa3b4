#include "web/parametri.h"

namespace {

constexpr size_t nessuno = std::string::npos;

// The first '&'-separated piece of the query whose key (the text before its
// first '=', or the whole piece) is `nome`; `uguale` is the position of that
// '=' in the piece (npos when it has none). False when no piece matches.
bool cerca_pezzo(const std::string& query, const std::string& nome, std::string& pezzo, size_t& uguale) {
    if (query.empty()) return false;
    size_t inizio = 0;
    for (;;) {
        size_t fine = query.find('&', inizio);
        if (fine == nessuno) fine = query.size();
        pezzo = query.substr(inizio, fine - inizio);
        uguale = pezzo.find('=');
        if (pezzo.substr(0, uguale) == nome) return true;
        if (fine == query.size()) return false;
        inizio = fine + 1;
    }
}

int cifra_esadecimale(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string parametro(const std::string& query, const std::string& nome) {
    std::string pezzo;
    size_t uguale = nessuno;
    if (!cerca_pezzo(query, nome, pezzo, uguale) || uguale == nessuno) return {};
    return decodifica_url(pezzo.substr(uguale + 1));
}

bool parametro_presente(const std::string& query, const std::string& nome) {
    std::string pezzo;
    size_t uguale = nessuno;
    return cerca_pezzo(query, nome, pezzo, uguale) && uguale != nessuno;
}

std::string decodifica_url(const std::string& testo) {
    std::string r;
    r.reserve(testo.size());
    for (size_t i = 0; i < testo.size(); ++i) {
        const char c = testo[i];
        if (c == '+') {
            r += ' ';
        } else if (c == '%' && i + 2 < testo.size()) {
            // Both characters are consumed; the value is that of the hex
            // digits as far as they go ("%4G" is 4, "%zz" is 0).
            int valore = 0;
            for (size_t k = i + 1; k <= i + 2; ++k) {
                const int d = cifra_esadecimale(testo[k]);
                if (d < 0) break;
                valore = valore * 16 + d;
            }
            r += static_cast<char>(valore);
            i += 2;
        } else {
            r += c;
        }
    }
    return r;
}

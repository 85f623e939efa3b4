/*
 * Builds the port list by walking the driver's device iterator, copying each device's name and
 * attributes into a record, then sorting the records by name. The sort relies on the digit-aware
 * comparison defined here. A separate small function maps a format name to a display mode.
 */
#include "capture/porte.h"

#include <algorithm>

namespace {

bool cifra(char c) { return c >= '0' && c <= '9'; }

// The value of the digit run starting at s[i]; i moves past it. A run too long
// for 64 bits saturates, so such names still compare consistently.
uint64_t numero(const std::string& s, size_t& i) {
    uint64_t n = 0;
    for (; i < s.size() && cifra(s[i]); ++i) {
        const uint64_t d = uint64_t(s[i] - '0');
        // The test runs before the multiplication, so nothing wraps. Once n is UINT64_MAX it stays
        // there for the rest of the run.
        n = n > (UINT64_MAX - d) / 10 ? UINT64_MAX : n * 10 + d;
    }
    return n;
}

std::string testo_connettori(int64_t connessioni) {
    std::string t;
    if (connessioni & connessione_sdi) t = "SDI";
    if (connessioni & connessione_hdmi) t += t.empty() ? "HDMI" : " and HDMI";
    return t;
}

}  // namespace

bool ordine_naturale(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (cifra(a[i]) && cifra(b[j])) {
            const uint64_t na = numero(a, i);
            const uint64_t nb = numero(b, j);
            if (na != nb) return na < nb;
            // Both indexes are already past their digits here. "07" and "7" count as equal, and
            // the comparison goes on with what follows.
            continue;
        }
        if (a[i] != b[j]) return static_cast<signed char>(a[i]) < static_cast<signed char>(b[j]);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

std::vector<Porta> elenca_porte(DriverCattura& driver) {
    std::vector<Porta> porte;
    std::unique_ptr<IteratoreDispositivi> it = driver.crea_iteratore();
    if (!it) return porte;
    std::shared_ptr<Dispositivo> d;
    while (it->Next(d) == scheda_ok && d) {
        Porta p;
        // A device whose name can't be read is still listed, with an empty name.
        if (!riuscito(d->GetDisplayName(p.nome))) p.nome.clear();
        if (AttributiProfilo* a = d->attributi()) {
            int64_t supporto = 0;
            if (riuscito(a->GetInt(attributo_supporto_video, supporto)))
                p.ingresso = (supporto & supporta_cattura) != 0;
            int64_t connessioni = 0;
            if (riuscito(a->GetInt(attributo_connessioni_ingresso, connessioni)))
                p.connettori = testo_connettori(connessioni);
        }
        p.dispositivo = std::move(d);
        porte.push_back(std::move(p));
        d.reset();
    }
    // Ports whose names compare equal keep the driver's order.
    std::stable_sort(porte.begin(), porte.end(),
                     [](const Porta& a, const Porta& b) { return ordine_naturale(a.nome, b.nome); });
    return porte;
}

IdModo modo_decklink(const std::string& formato) {
    return formato == "2160p25" ? modo_4k2160p25 : modo_hd1080p25;
}

// Markers from the page and from other machines: GET (or any method) of
// "/marker?testo=…&colore=…&durata=…&fonte=…".
#include <climits>

#include "common/json.h"
#include "common/timecode.h"
#include "markers/marcatore.h"
#include "web/parametri.h"

namespace {

// Leading decimal digits only; none gives 0. Large values stop at INT_MAX.
int32_t cifre_iniziali(const std::string& s) {
    int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(n);
}

}  // namespace

int richiesta_marker(Marcatore& m, const std::string& query, std::string& corpo) {
    if (!m.attivo()) {
        corpo = "{\"errore\":\"not recording: no marker added\"}";
        return 409;
    }
    const std::string durata = parametro(query, "durata");
    const std::string fonte = parametro(query, "fonte");
    const Marker k = m.aggiungi(parametro(query, "testo"), parametro(query, "colore"),
                                durata.empty() ? 1 : cifre_iniziali(durata),
                                fonte == "pagina" || fonte == "page" ? "page" : "network");
    if (!k.errore.empty()) {
        // The caller must not believe the marker is in the file.
        corpo = "{\"errore\":" + stringa_json(k.errore) + "}";
        return 500;
    }
    if (k.fotogramma == -1 && !m.attivo()) {
        // The recording ended between the question and the marker.
        corpo = "{\"errore\":\"not recording: no marker added\"}";
        return 409;
    }
    corpo = "{\"marker\":" + std::to_string(m.conteggio()) + ",\"timecode\":\"" +
            testo_timecode(k.fotogramma, m.fps()) + "\",\"colore\":\"" + k.colore +
            "\",\"testo\":" + testo_json_marker(k.testo) + "}";
    return 200;
}

// The inputs' live views: the level meters of every input ("/livelli"), and
// the thumbnail ("/miniatura") and luma measure ("/misura") of input n. An
// input that is not open has no picture: its requests are not handled (404).
#include <cstdlib>
#include <vector>

#include "web/host.h"
#include "web/miniature.h"
#include "web/parametri.h"
#include "web/rotte.h"

namespace {

// Input n of the query when it is open, else null.
Ingresso* ingresso_aperto(StatoInterfaccia& s, const std::string& query) {
    const std::string testo = parametro(query, "n");
    if (testo.empty() || testo.find_first_not_of("0123456789") != std::string::npos || testo.size() > 9)
        return nullptr;
    const size_t n = static_cast<size_t>(std::atol(testo.c_str()));
    return s.ingressi.aperto(n) ? s.ingressi.ingressi[n].get() : nullptr;
}

}  // namespace

bool rotte_ingressi(StatoInterfaccia& s, Richiesta& r) {
    if (r.percorso == "/livelli") {
        const size_t da = indice_livelli(r.query);
        std::vector<std::vector<float>> storie;
        for (const auto& i : s.ingressi.ingressi) storie.push_back(i->livelli(da));
        r.corpo = documento_livelli(storie);
        return true;
    }
    if (r.percorso == "/miniatura") {
        Ingresso* i = ingresso_aperto(s, r.query);
        if (!i) return false;
        std::string jpeg = i->miniature().jpeg();
        if (jpeg.empty()) return false;
        r.corpo = std::move(jpeg);
        r.tipo = "image/jpeg";
        return true;
    }
    if (r.percorso == "/misura") {
        Ingresso* i = ingresso_aperto(s, r.query);
        if (!i) return false;
        r.corpo = i->miniature().misura_luma();
        return true;
    }
    return false;
}

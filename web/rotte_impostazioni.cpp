// "/impostazioni" and "/setup": the settings record and the named setups,
// never changed while a recording runs. After a change the preview inputs are
// reopened when the format or the audio channels changed, every open input
// gets its stored delay, and a new ATEM address forgets the source names read
// from the old one.
#include "common/json.h"
#include "settings/setup.h"
#include "web/host.h"
#include "web/parametri.h"
#include "web/rotte.h"

namespace {

bool registrando(const StatoInterfaccia& s) { return s.fase.load() != fase_ferma; }

void dopo_il_cambio(StatoInterfaccia& s, const std::string& atem_prima) {
    const Impostazioni& imp = s.impostazioni;
    if (imp.modo != s.ingressi.formato_aperto || imp.audio != s.ingressi.canali_aperti) apri_anteprima(s);
    for (size_t n = 0; n < s.ingressi.ingressi.size(); ++n)
        if (s.ingressi.aperto(n))
            s.ingressi.ingressi[n]->imposta_ritardo(ritardo_di(imp, s.ingressi.ingressi[n]->nome()));
    if (imp.atem != atem_prima) {
        std::lock_guard<std::mutex> l(s.blocco);
        s.nomi_atem.clear();
        s.nomi_letti.clear();
    }
}

}  // namespace

bool rotte_impostazioni(StatoInterfaccia& s, Richiesta& r) {
    if (r.percorso == "/impostazioni") {
        std::string errore;
        if (!r.query.empty()) {
            if (registrando(s)) {
                r.rifiuto = rifiuto_conflitto;
                r.corpo = "{\"errore\":\"settings cannot be changed while recording\"}";
                return true;
            }
            const std::string atem_prima = s.impostazioni.atem;
            applica(s.impostazioni, r.query, errore);
            salva_impostazioni(s.impostazioni);
            dopo_il_cambio(s, atem_prima);
        }
        r.corpo = "{\"errore\":" + stringa_json(errore) +
                  ",\"impostazioni\":" + testo_impostazioni(s.impostazioni) + "}";
        return true;
    }
    if (r.percorso != "/setup") return false;
    const bool salva = parametro_presente(r.query, "salva");
    const bool cancella = parametro_presente(r.query, "cancella");
    const bool carica = parametro_presente(r.query, "carica");
    if ((salva || cancella || carica) && registrando(s)) {
        r.rifiuto = rifiuto_conflitto;
        r.corpo = "{\"errore\":\"setups cannot be changed while recording\"}";
        return true;
    }
    std::string errore;
    if (salva) {
        errore = salva_setup(s.impostazioni, parametro(r.query, "salva"));
    } else if (cancella) {
        errore = cancella_setup(s.impostazioni, parametro(r.query, "cancella"));
    } else if (carica) {
        const std::string atem_prima = s.impostazioni.atem;
        errore = carica_setup(s.impostazioni, parametro(r.query, "carica"));
        if (errore.empty()) dopo_il_cambio(s, atem_prima);
    }
    r.corpo = "{\"errore\":" + stringa_json(errore) + ",\"elenco\":" + elenco_setup() +
              ",\"impostazioni\":" + testo_impostazioni(s.impostazioni) + "}";
    return true;
}

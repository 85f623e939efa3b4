#include "web/stato_registratore.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "analysis/analisi.h"
#include "common/cartelle.h"
#include "common/json.h"
#include "common/testo.h"
#include "common/timecode.h"
#include "devices/mappa_ingressi.h"
#include "platform/disco.h"
#include "platform/percorsi.h"
#include "web/host.h"
#include "web/progetto.h"
#include "web/rotte.h"

namespace {

constexpr int fps = 25;
const char* const versione = "0.9 beta 4";

const char* vero(bool b) { return b ? "true" : "false"; }

std::string tc_o(int32_t tc, const char* assente) {
    return tc >= 0 ? testo_timecode(tc, fps) : std::string(assente);
}

std::string decibel(float picco) {
    const double db = picco <= 0.000001f ? -120.0 : 20.0 * std::log10(static_cast<double>(picco));
    return numero_json(db, 1);
}

std::string lista_json(const std::vector<std::string>& v) {
    std::string r = "[";
    for (size_t i = 0; i < v.size(); ++i) r += (i ? "," : "") + stringa_json(v[i]);
    return r + "]";
}

size_t conta(const std::string& testo, const std::string& ago) {
    size_t n = 0;
    for (size_t p = testo.find(ago); p != std::string::npos; p = testo.find(ago, p + ago.size())) ++n;
    return n;
}

// A finished network search fills the addresses that are still empty. A
// result that arrives while recording is dropped: settings never change under
// a running recording, and the search can be asked for again afterwards.
void applica_ricerca(StatoInterfaccia& s) {
    if (!s.cerca_pronta.exchange(false)) return;
    if (s.fase.load() != fase_ferma) return;
    std::vector<std::string> atem, hyperdeck;
    {
        std::lock_guard<std::mutex> l(s.blocco);
        atem = s.trovati_atem;
        hyperdeck = s.trovati_hyperdeck;
    }
    bool preso = false;
    if (s.impostazioni.atem.empty() && !atem.empty()) {
        s.impostazioni.atem = atem.front();
        preso = true;
    }
    if (s.impostazioni.hyperdeck.empty() && !hyperdeck.empty()) {
        s.impostazioni.hyperdeck = hyperdeck.front();
        preso = true;
    }
    if (!preso) return;
    salva_impostazioni(s.impostazioni);
    std::printf("addresses found on the network: ATEM %s, HyperDeck %s\n", s.impostazioni.atem.c_str(),
                s.impostazioni.hyperdeck.c_str());
    std::fflush(stdout);
    leggi_nomi_atem(s);
}

// Measured delays are stored in the settings and given to the open inputs,
// only while stopped: a delay changed under a running recording would shift
// its timecodes mid-take. A result that ends during a recording (or its
// start) waits, and is applied by the first document after the stop. The
// phase leaves "ferma" only through "/rec", answered on this same thread, so
// the check still holds when the delays are set.
void applica_ritardi(StatoInterfaccia& s) {
    if (!s.ritardi_pronti.load() || s.fase.load() != fase_ferma) return;
    if (!s.ritardi_pronti.exchange(false)) return;
    std::vector<std::pair<std::string, int>> misurati;
    {
        std::lock_guard<std::mutex> l(s.blocco);
        misurati = s.ritardi_misurati;
    }
    for (const auto& [nome, fotogrammi] : misurati) imposta_ritardo(s.impostazioni, nome, fotogrammi);
    salva_impostazioni(s.impostazioni);
    for (size_t n = 0; n < s.ingressi.ingressi.size(); ++n)
        if (s.ingressi.aperto(n))
            s.ingressi.ingressi[n]->imposta_ritardo(
                ritardo_di(s.impostazioni, s.ingressi.ingressi[n]->nome()));
}

// A refused start gives the operator's recording name back to its field,
// unless a new one was typed meanwhile.
void ripristina_nome(StatoInterfaccia& s) {
    if (s.fase.load() != fase_ferma) return;
    std::string nome;
    {
        std::lock_guard<std::mutex> l(s.blocco);
        nome.swap(s.nome_da_ripristinare);
    }
    if (nome.empty() || !s.impostazioni.nome.empty()) return;
    s.impostazioni.nome = nome;
    salva_impostazioni(s.impostazioni);
}

std::string documento_interrotte(StatoInterfaccia& s) {
    std::string d = "{\"in_corso\":" + std::string(vero(s.riparazione_in_corso.load())) + ",\"elenco\":[";
    for (size_t i = 0; i < s.interrotte.size(); ++i) {
        const StatoInterfaccia::Interrotta& r = s.interrotte[i];
        d += std::string(i ? "," : "") + "{\"cartella\":" + stringa_json(r.cartella) +
             ",\"stato\":" + stringa_json(r.stato) + ",\"esito\":" + stringa_json(r.esito) + "}";
    }
    return d + "]}";
}

std::string documento_ingresso(StatoInterfaccia& s, size_t n, const std::string& mappa,
                               const std::string& nomi_atem) {
    Ingresso& i = *s.ingressi.ingressi[n];
    const bool aperta = s.ingressi.aperto(n);
    const int canali = i.canali();
    // The peaks cover the last two blocks of frames and a read resets
    // nothing: every page polling the status sees the same levels.
    const float picco1 = i.picco(1);
    const float picco2 = i.picco(2);
    const bool misura = aperta && canali >= 2;
    const int aux = aux_di(mappa, i.nome());
    int sorgente = 0;
    std::string nome_sorgente;
    sorgente_di_aux(nomi_atem, aux, sorgente, nome_sorgente);
    const Porta* porta = n < s.ingressi.porte.size() ? s.ingressi.porte[n] : nullptr;
    // The mode the card reported when it changed, else the one the input was
    // opened in: an open input always shows what it captures.
    std::string formato = aperta ? i.modo_rilevato() : std::string();
    if (aperta && formato.empty()) formato = s.ingressi.formato_aperto;
    return "{\"n\":" + std::to_string(n) + ",\"porta\":" + stringa_json(i.nome()) +
           ",\"connettore\":" + stringa_json(porta ? porta->connettori : std::string()) +
           ",\"aperta\":" + vero(aperta) + ",\"errore\":" + stringa_json(s.ingressi.errori[n]) +
           ",\"segnale\":" + vero(aperta && i.segnale()) + ",\"tc\":\"" +
           (aperta ? tc_o(i.ultimo_tc(), "--") : "--") +
           "\",\"tc_dal_segnale\":" + vero(aperta && i.tc_dal_segnale()) +
           ",\"formato\":" + stringa_json(formato) +
           ",\"altro_formato\":" + vero(aperta && i.altro_formato()) +
           ",\"formato_aperto\":" + stringa_json(aperta ? s.ingressi.formato_aperto : std::string()) + ",\"db\":[" +
           (misura ? decibel(picco1) : "-120.0") + "," + (misura ? decibel(picco2) : "-120.0") +
           "],\"aux\":" + std::to_string(aux) + ",\"sorgente\":" + std::to_string(sorgente) +
           ",\"nome_sorgente\":" + stringa_json(nome_sorgente) +
           ",\"ritardo\":" + std::to_string(i.ritardo()) + "}";
}

std::string documento_cartella_disco(StatoInterfaccia& s) {
    const std::string& cartella = s.impostazioni.cartella;
    if (s.disco_cambiato.exchange(false)) s.disco_cartella = "?";
    if (cartella != s.disco_cartella) {
        s.disco_cartella = cartella;
        // The drive's stored measurement, 0 when it was never measured.
        s.disco_mb_s = velocita_destinazione(cartella);
    }
    return documento_disco(cartella, s.disco_mb_s);
}

}  // namespace

std::string documento_disco(const std::string& cartella, double mb_s) {
    std::optional<piattaforma::SpazioVolume> v;
    if (!cartella.empty()) v = piattaforma::spazio_volume(piattaforma::percorso_utf8(cartella));
    const double libero = v ? static_cast<double>(v->libero) / 1e9 : 0.0;
    const double totale = v ? static_cast<double>(v->totale) / 1e9 : 0.0;
    return std::string("{\"esiste\":") + vero(v.has_value()) + ",\"libero_gb\":" + numero_json(libero, 1) +
           ",\"totale_gb\":" + numero_json(totale, 1) + ",\"mb_s\":" + numero_json(mb_s, 0) + "}";
}

std::string stato_registratore(StatoInterfaccia& s) {
    applica_ricerca(s);
    applica_ritardi(s);
    ripristina_nome(s);

    Registrazione* reg = s.registrazione_mostrata.load() ? s.registrazione.get() : nullptr;
    const bool registra = reg && reg->registrando();
    int32_t tc = -1;
    if (registra)
        tc = reg->timecode_corrente();
    else if (s.orologio.valido())
        tc = s.orologio.leggi(adesso_us());

    std::string d;
    d.reserve(4096);
    d += "{\"fase\":\"";
    d += nome_fase(s.fase.load());
    d += "\",\"registra\":";
    d += vero(registra);
    d += ",\"versione\":\"";
    d += versione;
    // The host clock stays valid after a recording ran on the computer's
    // clock: the timecode counts as the signal's only while an open input
    // reads it from its signal.
    bool dal_segnale = false;
    for (size_t n = 0; n < s.ingressi.ingressi.size(); ++n)
        if (s.ingressi.aperto(n) && s.ingressi.ingressi[n]->tc_dal_segnale()) dal_segnale = true;
    d += "\",\"timecode\":\"" + tc_o(tc, "--:--:--:--") +
         "\",\"tc_dal_segnale\":" + vero(s.orologio.valido() && dal_segnale);
    if (reg) {
        const std::string controlli = reg->controlli();
        d += ",\"inizio\":\"" + tc_o(reg->inizio(), "--") +
             "\",\"cartella\":" + stringa_json(reg->parametri().cartella) +
             ",\"tracce\":" + reg->stato_tracce() + ",\"persi\":" + std::to_string(reg->persi_totali()) +
             ",\"controlli\":" + (controlli.empty() ? std::string("[]") : controlli) +
             ",\"hyperdeck_record\":" + stringa_json(reg->risposta_hyperdeck());
    }
    if (registra)
        d += ",\"secondi\":" + numero_json(static_cast<double>(adesso_us() - s.inizio_us.load()) / 1e6, 1);
    d += ",\"marker\":" + std::to_string(s.marcatore->conteggio()) +
         ",\"elenco_marker\":" + s.marcatore->elenco_marker();

    std::string nomi_atem;
    {
        std::lock_guard<std::mutex> l(s.blocco);
        controlla_progetto(s);
        d += ",\"errore\":" + stringa_json(s.errore) + ",\"errore_tc\":" + std::to_string(s.errore_tc) +
             ",\"ultima\":" + s.ultima + ",\"interrotte\":" + documento_interrotte(s) +
             ",\"progetto\":" + stringa_json(s.progetto) +
             ",\"progetto_stato\":" + std::to_string(s.progetto_stato) +
             ",\"nomi_letti\":" + stringa_json(s.nomi_letti) +
             ",\"nomi_errore\":" + stringa_json(s.nomi_errore);
        nomi_atem = s.nomi_atem;
    }
    d += ",\"nomi_in_corso\":";
    d += vero(s.nomi_in_corso.load());
    d += ",\"aux_atem\":" + std::to_string(conta(nomi_atem, "\"sorgente\""));
    {
        std::lock_guard<std::mutex> l(s.blocco);
        d += ",\"ritardi\":{\"in_corso\":" + std::string(vero(s.ritardi_in_corso.load())) +
             ",\"esito\":" + s.ritardi_esito + "}";
        d += ",\"mappa\":{\"in_corso\":" + std::string(vero(s.mappa_in_corso.load())) +
             ",\"esito\":" + s.mappa_esito + "}";
        d += ",\"cerca\":{\"in_corso\":" + std::string(vero(s.cerca_in_corso.load())) +
             ",\"atem\":" + lista_json(s.trovati_atem) + ",\"hyperdeck\":" + lista_json(s.trovati_hyperdeck) +
             "}";
    }

    const std::string mappa = leggi_file(cartella_utente() / "porte.json");
    d += ",\"ingressi\":[";
    for (size_t n = 0; n < s.ingressi.ingressi.size(); ++n) {
        if (n > 0) d += ",";
        d += documento_ingresso(s, n, mappa, nomi_atem);
    }
    d += "],\"carico\":" + s.carico.carico_attuale();
    d += ",\"disco\":" + documento_cartella_disco(s);
    {
        std::lock_guard<std::mutex> l(s.blocco);
        d += ",\"misura\":{\"in_corso\":" + std::string(vero(s.misura_in_corso.load())) +
             ",\"mb_s\":" + numero_json(s.misura_mb_s, 0) +
             ",\"cartella\":" + stringa_json(s.misura_cartella) + "}";
        d += ",\"lavori_fermati\":" + stringa_json(s.lavori_fermati);
    }
    d += ",\"impostazioni\":" + testo_impostazioni(s.impostazioni) + "}";
    // Names from the page, the card or the disk may hold any bytes: the page
    // must be able to parse every document it polls.
    return utf8_valido(d);
}

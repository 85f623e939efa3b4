/*
 * Turns the JSON text of a scenario into the settings of the simulated card, its ports and its
 * switcher, by scanning text instead of building a tree. Key lookups search the text without
 * regard to nesting, so each nested array or object is cut out and replaced by an empty one before
 * its parent's keys are read. The cut texts then go to their own readers. Readers return false
 * with a message in `errore`, while an absent optional key keeps its default. The caller's
 * scenario is replaced only after every check has passed.
 */
#include "capture/scenario_simulato.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "capture/quadro_prova.h"
#include "common/json.h"

// Four inputs, of which just the first carries a timecode, and a fifth port that can't capture and
// has no connectors.
ScenarioScheda scenario_predefinito() {
    ScenarioScheda s;
    for (int i = 1; i <= 4; ++i) {
        PortaSimulata p;
        p.nome = "Simulated Input (" + std::to_string(i) + ")";
        p.timecode = i == 1 ? TimecodeSimulato::ora : TimecodeSimulato::nessuno;
        s.porte.push_back(p);
    }
    PortaSimulata uscita;
    uscita.nome = "Simulated Output (5)";
    uscita.ingresso = false;
    uscita.connessioni = 0;
    s.porte.push_back(uscita);
    return s;
}

namespace {

bool spazio(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string senza_spazi(const std::string& t) {
    size_t a = 0;
    size_t b = t.size();
    while (a < b && spazio(t[a])) ++a;
    while (b > a && spazio(t[b - 1])) --b;
    return t.substr(a, b - a);
}

// Finds the quoted name anywhere in the text, at any depth and even as a value. Callers therefore
// cut nested objects out first.
bool presente(const std::string& oggetto, const std::string& chiave) {
    return oggetto.find("\"" + chiave + "\"") != std::string::npos;
}

// Position just past the string that starts at d[p] (a quote).
size_t dopo_stringa(const std::string& d, size_t p) {
    for (++p; p < d.size(); ++p) {
        // An escaped character is skipped together with its backslash, so the quote in a\"b
        // doesn't end the string. An unterminated string gives npos.
        if (d[p] == '\\')
            ++p;
        else if (d[p] == '"')
            return p + 1;
    }
    return std::string::npos;
}

// Where the value under "chiave" starts (past the colon and spaces), or npos.
size_t inizio_valore(const std::string& d, const std::string& chiave) {
    const std::string ago = "\"" + chiave + "\"";
    // The first occurrence wins, at whatever depth it stands. The result can equal d.size() when
    // nothing follows the key, so callers check the range before reading.
    size_t p = d.find(ago);
    if (p == std::string::npos) return p;
    p += ago.size();
    while (p < d.size() && spazio(d[p])) ++p;
    if (p < d.size() && d[p] == ':') ++p;
    while (p < d.size() && spazio(d[p])) ++p;
    return p;
}

// The objects of the array under "chiave": their texts, and where the array
// itself starts and ends in the document. False (with no error) when the key
// is absent; false with an error when the array is malformed.
bool oggetti_array(const std::string& d, const std::string& chiave, std::vector<std::string>& oggetti,
                   size_t& inizio, size_t& fine, std::string& errore) {
    size_t p = inizio_valore(d, chiave);
    if (p == std::string::npos) return false;
    if (p >= d.size() || d[p] != '[') {
        errore = "\"" + chiave + "\" must be an array of objects";
        return false;
    }
    // inizio stays on the opening bracket and fine goes just past the closing one, so the caller
    // can replace exactly that span.
    inizio = p++;
    for (;;) {
        while (p < d.size() && (spazio(d[p]) || d[p] == ',')) ++p;
        // Running out of text leads to the error after the loop. Commas are skipped like spaces
        // above, so a trailing comma is accepted.
        if (p >= d.size()) break;
        if (d[p] == ']') {
            fine = p + 1;
            return true;
        }
        if (d[p] != '{') break;
        const size_t a = p;
        int profondita = 0;
        while (p < d.size()) {
            if (d[p] == '"') {
                // Strings are jumped whole, so brackets inside them don't count. For an
                // unterminated string p becomes npos, which ends the loop and is caught by the
                // range check after it.
                p = dopo_stringa(d, p);
                continue;
            }
            if (d[p] == '{' || d[p] == '[') ++profondita;
            // The depth drops only when a closing bracket is met. In {"a":[1]} it goes 1, 2, 1, 0,
            // and the object ends at the last brace. Both bracket kinds share one counter, and
            // their pairing isn't checked.
            if ((d[p] == '}' || d[p] == ']') && --profondita == 0) break;
            ++p;
        }
        if (p >= d.size()) break;
        // p moves past the closing brace first, so the copied text includes it and the scan
        // resumes behind it.
        oggetti.push_back(d.substr(a, ++p - a));
    }
    errore = "\"" + chiave + "\" must be an array of objects";
    return false;
}

// The object under "chiave": its text and where it stands. False (with no
// error) when the key is absent; false with an error when it is no object.
bool oggetto_sotto(const std::string& d, const std::string& chiave, std::string& testo, size_t& inizio,
                   size_t& fine, std::string& errore) {
    size_t p = inizio_valore(d, chiave);
    if (p == std::string::npos) return false;
    if (p >= d.size() || d[p] != '{') {
        errore = "\"" + chiave + "\" must be an object";
        return false;
    }
    inizio = p;
    int profondita = 0;
    while (p < d.size()) {
        if (d[p] == '"') {
            p = dopo_stringa(d, p);
            continue;
        }
        if (d[p] == '{' || d[p] == '[') ++profondita;
        if ((d[p] == '}' || d[p] == ']') && --profondita == 0) {
            fine = p + 1;
            // The text keeps its braces, so it is never empty when the object is found.
            // `leggi_atem` relies on this to tell whether "tagli" was given.
            testo = d.substr(inizio, fine - inizio);
            return true;
        }
        ++p;
    }
    errore = "\"" + chiave + "\" must be an object";
    return false;
}

// The elements of a flat array under "chiave" (strings or numbers), each as
// its JSON text. False (with no error) when absent.
bool elementi_array(const std::string& d, const std::string& chiave, std::vector<std::string>& el,
                    std::string& errore) {
    size_t p = inizio_valore(d, chiave);
    if (p == std::string::npos) return false;
    // Set in advance so that each early return below carries the message, and cleared on success.
    // An absent key has already returned without touching errore, which is how callers tell absent
    // from malformed; errore must be empty on entry for that.
    errore = "\"" + chiave + "\" must be an array of strings or numbers";
    if (p >= d.size() || d[p] != '[') return false;
    ++p;
    for (;;) {
        while (p < d.size() && (spazio(d[p]) || d[p] == ',')) ++p;
        if (p >= d.size()) return false;
        if (d[p] == ']') break;
        const size_t a = p;
        if (d[p] == '"') {
            p = dopo_stringa(d, p);
            if (p == std::string::npos) return false;
        } else {
            while (p < d.size() && d[p] != ',' && d[p] != ']') ++p;
        }
        const std::string t = senza_spazi(d.substr(a, p - a));
        // Nested objects and arrays are refused, since the element scan above stops at the first
        // comma and would split them.
        if (t.empty() || t[0] == '{' || t[0] == '[') return false;
        el.push_back(t);
    }
    errore.clear();
    return true;
}

// A JSON string element unescaped ("" for a non-string).
std::string testo_elemento(const std::string& e) {
    if (e.empty() || e[0] != '"') return {};
    // Wraps the element in an object with one key so that the common JSON reader does the
    // unescaping.
    return valore_json("{\"x\":" + e + "}", "x");
}

// Accepts the element only if the whole text is a number that isn't negative and fits. "12" gives
// 12, while "12.5" stops at the point, a quoted "3" stops at its quote and an overflow sets errno.
// v is untouched on failure.
bool intero_elemento(const std::string& e, int64_t& v) {
    char* fine = nullptr;
    errno = 0;
    const long long n = std::strtoll(e.c_str(), &fine, 10);
    // The test for empty text is needed because strtoll stops at once on it, with *fine already
    // '\0'.
    if (e.empty() || *fine != '\0' || errno != 0 || n < 0) return false;
    v = n;
    return true;
}

// Reads typed values from one object and words the errors. The text and the error are held by
// reference, so they must outlive the reader and later changes to the text are seen; `dove`, the
// prefix of the messages, is a copy.
struct Lettore {
    const std::string& oggetto;
    std::string& errore;
    std::string dove;

    // Always returns false, so a caller can report and fail in one return statement.
    bool sbaglia(const std::string& chiave, const char* atteso) {
        errore = dove + ": \"" + chiave + "\" must be " + atteso;
        return false;
    }
    bool booleano(const std::string& chiave, bool& v) {
        // An absent key is a success that leaves v as it was, so the caller's default stands.
        if (!presente(oggetto, chiave)) return true;
        const std::string t = senza_spazi(valore_json(oggetto, chiave));
        if (t != "true" && t != "false") return sbaglia(chiave, "true or false");
        v = t == "true";
        return true;
    }
    bool intero(const std::string& chiave, int64_t& v) {
        if (!presente(oggetto, chiave)) return true;
        const std::string t = senza_spazi(valore_json(oggetto, chiave));
        char* fine = nullptr;
        errno = 0;
        // errno is cleared beforehand because strtoll sets it on overflow but doesn't reset it on
        // success.
        const long long n = std::strtoll(t.c_str(), &fine, 10);
        if (t.empty() || *fine != '\0' || errno != 0 || n < 0)
            return sbaglia(chiave, "a whole number, 0 or more");
        v = n;
        return true;
    }
};

// Leaves modo unchanged when the name is not one of the three.
bool leggi_modo(const std::string& t, IdModo& modo) {
    if (t == "1080p25")
        modo = modo_hd1080p25;
    else if (t == "1080i50")
        modo = modo_hd1080i50;
    else if (t == "2160p25")
        modo = modo_4k2160p25;
    else
        return false;
    return true;
}

// "HH:MM:SS:FF" at 25 frames per second.
bool leggi_tc(const std::string& t, int32_t& tc) {
    int h = 0, m = 0, s = 0, f = 0;
    char coda = 0;
    // The extra %c catches trailing text: a fifth conversion makes the count differ from 4.
    if (std::sscanf(t.c_str(), "%2d:%2d:%2d:%2d%c", &h, &m, &s, &f, &coda) != 4) return false;
    // The length check rejects short forms such as "1:2:3:4", which the scan alone would accept.
    if (t.size() != 11 || h > 23 || m > 59 || s > 59 || f > 24 || h < 0 || m < 0 || s < 0 || f < 0)
        return false;
    // "10:00:00:00" is 36000 seconds, giving frame 900000.
    tc = ((h * 60 + m) * 60 + s) * 25 + f;
    return true;
}

// Reads one event of a port. "da" and "n" are optional for every type, while "modo" is read just
// for a format change, where it must name a known mode.
bool leggi_evento(const std::string& o, const std::string& dove, EventoSimulato& e, std::string& errore) {
    static const struct {
        const char* nome;
        TipoEvento tipo;
    } tipi[] = {
        {"segnale_perso", TipoEvento::segnale_perso},
        {"ritardo", TipoEvento::ritardo},
        {"mancanti", TipoEvento::mancanti},
        {"duplicati", TipoEvento::duplicati},
        {"salto_timecode", TipoEvento::salto_timecode},
        {"timecode_ritardato", TipoEvento::timecode_ritardato},
        {"cambio_formato", TipoEvento::cambio_formato},
    };
    const std::string nome = valore_json(o, "evento");
    bool trovato = false;
    for (const auto& t : tipi)
        if (nome == t.nome) {
            e.tipo = t.tipo;
            trovato = true;
        }
    if (!trovato) {
        errore = dove + ": unknown \"evento\" \"" + nome + "\"";
        return false;
    }
    Lettore l{o, errore, dove + ", " + nome};
    if (!l.intero("da", e.da) || !l.intero("n", e.n)) return false;
    if (e.tipo == TipoEvento::cambio_formato && !leggi_modo(valore_json(o, "modo"), e.modo))
        return l.sbaglia("modo", "\"1080p25\", \"1080i50\" or \"2160p25\"");
    return true;
}

// Takes the text by value because the events are cut out of it. Their texts are kept aside and
// read last, once the port's own keys are done.
bool leggi_porta(std::string o, size_t numero, PortaSimulata& p, std::string& errore) {
    std::string dove = "port " + std::to_string(numero);
    std::vector<std::string> eventi;
    size_t inizio = 0, fine = 0;
    if (oggetti_array(o, "eventi", eventi, inizio, fine, errore)) {
        o.replace(inizio, fine - inizio, "[]");
    } else if (!errore.empty()) {
        errore = dove + ": " + errore;
        return false;
    }
    if (!presente(o, "nome") || valore_json(o, "nome").empty()) {
        errore = dove + ": \"nome\" is missing";
        return false;
    }
    p.nome = valore_json(o, "nome");
    // From here on messages name the port instead of giving its position. The reader below copies
    // this text, so it has to be created afterwards.
    dove = p.nome;
    if (presente(o, "modello")) p.modello = valore_json(o, "modello");
    Lettore l{o, errore, dove};
    // Starts from the default because the reader works on int64_t and leaves it alone when the key
    // is absent. Above 64 the count is lowered to 64, whereas too much noise is an error.
    int64_t canali = p.canali_audio;
    if (!l.booleano("ingresso", p.ingresso) || !l.booleano("uhd", p.uhd) ||
        !l.booleano("rileva_formato", p.rileva_formato) || !l.booleano("segnale", p.segnale) ||
        !l.booleano("in_uso", p.in_uso) || !l.intero("canali_audio", canali))
        return false;
    p.canali_audio = static_cast<int>(canali > 64 ? 64 : canali);
    int64_t rumore = 0;
    if (!l.intero("rumore", rumore)) return false;
    if (rumore > QuadroProva::rumore_massimo) return l.sbaglia("rumore", "a whole number from 0 to 20");
    p.rumore = static_cast<int>(rumore);
    // Must come before "connettori" is read: a port that doesn't capture loses the default
    // connectors, but an explicit value can still set them.
    if (!p.ingresso) p.connessioni = 0;
    if (presente(o, "connettori")) {
        const std::string c = valore_json(o, "connettori");
        if (c == "SDI")
            p.connessioni = connessione_sdi;
        else if (c == "HDMI")
            p.connessioni = connessione_hdmi;
        else if (c == "SDI and HDMI")
            p.connessioni = connessione_sdi | connessione_hdmi;
        else if (c.empty())
            p.connessioni = 0;
        else
            return l.sbaglia("connettori", "\"SDI\", \"HDMI\", \"SDI and HDMI\" or \"\"");
    }
    if (presente(o, "timecode")) {
        const std::string t = valore_json(o, "timecode");
        if (t == "nessuno")
            p.timecode = TimecodeSimulato::nessuno;
        else if (t == "ora")
            p.timecode = TimecodeSimulato::ora;
        else if (leggi_tc(t, p.tc_inizio))
            p.timecode = TimecodeSimulato::fisso;
        else
            return l.sbaglia("timecode", "\"ora\", \"nessuno\" or a start like \"10:00:00:00\"");
    }
    int64_t da_aux = 0, ritardo = 0;
    if (!l.intero("da_aux", da_aux) || !l.intero("ritardo_fotogrammi", ritardo)) return false;
    if (ritardo > ritardo_massimo_studio) return l.sbaglia("ritardo_fotogrammi", "at most 250 frames");
    // Capping before the cast keeps a huge number from wrapping. 99 is still above the 24 aux
    // outputs allowed, so `leggi_scenario` rejects it later.
    p.da_aux = int(da_aux > 99 ? 99 : da_aux);
    p.ritardo_fotogrammi = int(ritardo);
    // A port fed from an aux output gets the clock timecode unless the document chooses one. An
    // explicit "nessuno" is respected.
    if (p.da_aux > 0 && !presente(o, "timecode")) p.timecode = TimecodeSimulato::ora;
    for (size_t i = 0; i < eventi.size(); ++i) {
        EventoSimulato e;
        if (!leggi_evento(eventi[i], dove + ", event " + std::to_string(i + 1), e, errore)) return false;
        p.eventi.push_back(e);
    }
    return true;
}


// Besides the fixed numbers, the valid sources are 1 to the count of names: with four names 4
// passes and 5 doesn't. The list of names must therefore be filled before this is called. The last
// two numbers are accepted for aux outputs alone.
bool sorgente_valida(const ScenarioAtem& a, int64_t s, bool per_aux) {
    if (s == 0 || s == 1000 || (s >= 1 && s <= int64_t(a.sorgenti.size()))) return true;
    return per_aux && (s == 10010 || s == 10011);
}

bool loopback(const std::string& indirizzo) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char coda = 0;
    if (std::sscanf(indirizzo.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &coda) != 4) return false;
    return a == 127 && b < 256 && c < 256 && d < 256;
}

bool leggi_atem(std::string o, ScenarioAtem& a, std::string& errore) {
    const std::string dove = "atem";
    // The reader refers to o itself, so the cut of "tagli" below also applies to its lookups.
    Lettore l{o, errore, dove};
    a.attivo = true;
    std::string tagli;
    size_t ti = 0, tf = 0;
    if (oggetto_sotto(o, "tagli", tagli, ti, tf, errore)) {
        // "tagli" has a "sorgenti" key of its own, which the search for the switcher's list could
        // otherwise find first.
        o.replace(ti, tf - ti, "{}");
    } else if (!errore.empty()) {
        errore = dove + ": " + errore;
        return false;
    }
    if (presente(o, "indirizzo")) a.indirizzo = valore_json(o, "indirizzo");
    if (!loopback(a.indirizzo)) return l.sbaglia("indirizzo", "a loopback address (127.x.x.x)");
    // Copies of the defaults, so that an absent key goes through the same range checks as a given
    // one.
    int64_t porta = a.porta, aux = a.aux, programma = a.programma;
    if (!l.intero("porta", porta) || !l.intero("aux", aux) || !l.intero("programma", programma)) return false;
    if (porta < 1 || porta > 65535) return l.sbaglia("porta", "a port from 1 to 65535");
    if (aux < 1 || aux > 24) return l.sbaglia("aux", "from 1 to 24");
    a.porta = int(porta);
    a.aux = int(aux);
    std::vector<std::string> el;
    // Three outcomes: a valid list is used, a malformed one is an error, and an absent one gives
    // four default cameras.
    if (elementi_array(o, "sorgenti", el, errore)) {
        for (const std::string& e : el) {
            const std::string nome = testo_elemento(e);
            if (nome.empty()) return l.sbaglia("sorgenti", "a list of names");
            a.sorgenti.push_back(nome);
        }
    } else if (!errore.empty()) {
        errore = dove + ": " + errore;
        return false;
    } else {
        for (int i = 1; i <= 4; ++i) a.sorgenti.push_back("Camera " + std::to_string(i));
    }
    if (a.sorgenti.empty() || a.sorgenti.size() > 40) return l.sbaglia("sorgenti", "from 1 to 40 names");
    // Checked only now because validity depends on the number of names. The two sources reserved
    // for aux outputs are refused here.
    if (!sorgente_valida(a, programma, false)) return l.sbaglia("programma", "a source of the switcher");
    a.programma = int(programma);
    el.clear();
    if (elementi_array(o, "instradamento", el, errore)) {
        // One entry per output, in order: with aux = 6 the list must have exactly six. Without the
        // key no routing is stored here.
        if (el.size() != size_t(a.aux)) return l.sbaglia("instradamento", "one source per aux output");
        for (const std::string& e : el) {
            int64_t v = 0;
            if (!intero_elemento(e, v) || !sorgente_valida(a, v, true))
                return l.sbaglia("instradamento", "one source per aux output");
            a.instradamento.push_back(int(v));
        }
    } else if (!errore.empty()) {
        errore = dove + ": " + errore;
        return false;
    }
    if (!tagli.empty()) {
        Lettore lt{tagli, errore, "atem, tagli"};
        if (!lt.intero("ogni", a.ogni)) return false;
        if (a.ogni < 2) return lt.sbaglia("ogni", "a number of frames, 2 or more");
        el.clear();
        // An absent list, a malformed one and one with a single source all give the same message,
        // because cutting needs two sources to alternate between.
        if (!elementi_array(tagli, "sorgenti", el, errore) || el.size() < 2) {
            errore.clear();
            return lt.sbaglia("sorgenti", "a list of two or more sources");
        }
        for (const std::string& e : el) {
            int64_t v = 0;
            // The sequence follows the rule for the programme, so the sources reserved for aux
            // outputs are refused.
            if (!intero_elemento(e, v) || !sorgente_valida(a, v, false))
                return lt.sbaglia("sorgenti", "a list of two or more sources");
            a.sequenza.push_back(int(v));
        }
    }
    return true;
}

}  // namespace

bool leggi_scenario(const std::string& documento, ScenarioScheda& scenario, std::string& errore) {
    errore.clear();
    const std::string d = senza_spazi(senza_bom(documento));
    // A quick check of the outer braces, not a full validation. The text in between is judged only
    // where a reader looks at it.
    if (d.empty() || d.front() != '{' || d.back() != '}') {
        errore = "not a JSON object";
        return false;
    }
    ScenarioScheda s;
    std::vector<std::string> porte;
    size_t inizio = 0, fine = 0;
    std::string radice = d;
    // Positions refer to d, and radice is still an identical copy, so they fit it too. Any later
    // cut has to be searched in radice.
    if (oggetti_array(d, "porte", porte, inizio, fine, errore)) {
        radice.replace(inizio, fine - inizio, "[]");
        s.porte.clear();
        for (size_t i = 0; i < porte.size(); ++i) {
            PortaSimulata p;
            if (!leggi_porta(porte[i], i + 1, p, errore)) return false;
            s.porte.push_back(p);
        }
    } else if (!errore.empty()) {
        return false;
    } else {
        // Only a missing "porte" brings the default ports. An empty array gives a scenario with no
        // ports.
        s.porte = scenario_predefinito().porte;
    }
    std::string atem;
    size_t ai = 0, af = 0;
    // Searching radice, where the ports are already gone, keeps an "atem" inside a port's text
    // from matching.
    if (oggetto_sotto(radice, "atem", atem, ai, af, errore)) {
        radice.replace(ai, af - ai, "{}");
        if (!leggi_atem(atem, s.atem, errore)) return false;
    } else if (!errore.empty()) {
        return false;
    }
    // The link between ports and switcher can be checked only here, once both have been read. With
    // aux = 6, a port asking for output 7 is refused.
    for (const PortaSimulata& p : s.porte) {
        if (p.da_aux == 0) continue;
        if (!s.atem.attivo) {
            errore = p.nome + ": \"da_aux\" needs a simulated switcher (\"atem\")";
            return false;
        }
        if (p.da_aux > s.atem.aux) {
            errore = p.nome + ": \"da_aux\" must be an aux output of the switcher, from 1 to " +
                     std::to_string(s.atem.aux);
            return false;
        }
    }
    // Created after both cuts, so "driver" and "versione_api" are looked up in the root's own
    // text.
    Lettore l{radice, errore, "scenario"};
    if (!l.booleano("driver", s.driver)) return false;
    if (presente(radice, "versione_api")) s.versione_api = valore_json(radice, "versione_api");
    // The sole write to the caller's scenario, so after a failure it still holds what it had
    // before.
    scenario = s;
    return true;
}

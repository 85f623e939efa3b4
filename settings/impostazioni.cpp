/*
 * Turns the settings record into JSON text and back, and changes it from form requests. Data come
 * in by two paths: leggi_impostazioni takes a document silently, keeping the old value or fitting
 * the new one when it is bad, while applica checks form fields one by one and gathers a message
 * for each refusal. testo_impostazioni writes the same keys that leggi_impostazioni looks up, so a
 * saved document reads back. Both paths settle the mode before the codec number, because the
 * number is judged against imp.modo. The delays of all inputs share one string, imp.ritardi, which
 * ritardo_di searches and imposta_ritardo rebuilds.
 */
#include "settings/impostazioni.h"

#include <climits>
#include <cstdlib>
#include <utility>

#include "common/cartelle.h"
#include "common/file_atomico.h"
#include "common/json.h"
#include "tracks/formati.h"
#include "web/parametri.h"

namespace {

// The atol rule (optional sign, leading digits, 0 when none), kept in int range.
int intero(const std::string& testo) {
    // strtol stops at the extremes of long when the digits overflow. The two tests below then
    // matter where long is wider than int: "99999999999" becomes INT_MAX instead of a truncated
    // number.
    const long v = std::strtol(testo.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

bool audio_valido(int canali) { return canali == 2 || canali == 8 || canali == 16; }

bool contiene_uno_di(const std::string& testo, const char* caratteri) {
    return testo.find_first_of(caratteri) != std::string::npos;
}

// Recording names become folder names: none of the characters Windows refuses.
bool nome_valido(const std::string& nome) { return !contiene_uno_di(nome, "\\/:*?\"<>|"); }

// "0" to "25" written with digits only (leading zeros allowed); -1 otherwise.
int fotogrammi_validi(const std::string& testo) {
    // Without this an empty text would pass the loop untouched and count as 0, which removes a
    // delay.
    if (testo.empty()) return -1;
    int valore = 0;
    for (const char c : testo) {
        if (c < '0' || c > '9') return -1;
        valore = valore * 10 + (c - '0');
        // Tested after each digit, so valore never goes beyond 25 * 10 + 9 = 259 and a long run of
        // digits cannot overflow. "007" gives 7; "26" is refused at its second digit.
        if (valore > 25) return -1;
    }
    return valore;
}

}  // namespace

// Track lists and HyperDeck assignments go back to the page inside JSON and
// into the settings file: bounded, and free of bytes that need escaping.
bool testo_libero_valido(const std::string& testo) {
    if (testo.size() >= 8000) return false;
    for (const char c : testo) {
        // Plain char may be signed: without the cast the bytes of accented UTF-8 letters would be
        // negative and be refused as control characters.
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 32 || c == '"' || c == '\\') return false;
    }
    return true;
}

std::filesystem::path percorso_impostazioni() { return cartella_utente() / "impostazioni.json"; }

void carica_impostazioni(Impostazioni& imp) {
    const std::string testo = leggi_json(percorso_impostazioni());
    // An empty text must not be read, since the text fields are overwritten even when their keys
    // are absent.
    if (!testo.empty()) leggi_impostazioni(imp, testo);
}

bool salva_impostazioni(const Impostazioni& imp) {
    return scrivi_file_atomico(percorso_impostazioni(), testo_impostazioni(imp));
}

void leggi_impostazioni(Impostazioni& imp, const std::string& d) {
    imp.cartella = valore_json(d, "cartella");
    imp.nome = valore_json(d, "nome");
    const std::string modo = valore_json(d, "modo");
    if (cerca_formato(modo)) imp.modo = modo;
    // Comes after the mode, so the codec is fitted to the mode just taken or kept. An absent
    // "mbit" enters as 0 and is fitted too.
    imp.mbit = codec_ripiego(imp.modo, intero(valore_json(d, "mbit")));
    const int audio = intero(valore_json(d, "audio"));
    if (audio_valido(audio)) imp.audio = audio;
    imp.resolve = valore_json(d, "resolve") != "false";
    imp.atem = valore_json(d, "atem");
    imp.hyperdeck = valore_json(d, "hyperdeck");
    const int porta = intero(valore_json(d, "porta"));
    // An absent or non-numeric port reads as 0, falls outside the range and leaves the previous
    // one.
    if (porta >= 1 && porta <= 65535) imp.porta = porta;
    imp.ritardi = valore_json(d, "ritardi");
    imp.tracce = valore_json(d, "tracce");
    imp.setup = valore_json(d, "setup");
    imp.abbinamenti_hd = valore_json(d, "abbinamenti_hd");
}

std::string testo_impostazioni(const Impostazioni& imp) {
    // The first member is written by hand because riga starts with a comma; this way no comma is
    // left over at either end.
    std::string t = "{\n  \"cartella\": " + stringa_json(imp.cartella);
    const auto riga = [&t](const char* chiave, const std::string& valore) {
        t += ",\n  \"";
        t += chiave;
        t += "\": ";
        // The value goes in raw: text must come through stringa_json, while numbers and true or
        // false stay unquoted.
        t += valore;
    };
    riga("nome", stringa_json(imp.nome));
    riga("modo", stringa_json(imp.modo));
    riga("mbit", std::to_string(imp.mbit));
    riga("audio", std::to_string(imp.audio));
    riga("resolve", imp.resolve ? "true" : "false");
    riga("atem", stringa_json(imp.atem));
    riga("hyperdeck", stringa_json(imp.hyperdeck));
    riga("porta", std::to_string(imp.porta));
    riga("ritardi", stringa_json(imp.ritardi));
    riga("tracce", stringa_json(imp.tracce));
    riga("setup", stringa_json(imp.setup));
    riga("abbinamenti_hd", stringa_json(imp.abbinamenti_hd));
    t += "\n}\n";
    return t;
}

void applica(Impostazioni& imp, const std::string& form, std::string& errore) {
    // Absent and empty differ: an absent field leaves the setting alone, while an empty "atem" is
    // a valid value that clears the address.
    const auto presente = [&form](const char* campo) { return parametro_presente(form, campo); };
    const auto valore = [&form](const char* campo) { return parametro(form, campo); };
    // A text field present in the request: taken when valid, else its message.
    const auto testo = [&](const char* campo, std::string& destinazione, bool (*valido)(const std::string&),
                           const char* messaggio) {
        if (!presente(campo)) return;
        std::string v = valore(campo);
        if (valido(v))
            destinazione = std::move(v);
        else
            errore += messaggio;
    };

    if (presente("cartella")) {
        // A NUL would make the system record into a shorter path than the one shown.
        std::string cartella = valore("cartella");
        if (cartella.find('\0') == std::string::npos)
            imp.cartella = std::move(cartella);
        else
            errore += "invalid destination folder. ";
    }
    testo("nome", imp.nome, nome_valido, "the name cannot contain \\ / : * ? \" < > |. ");
    if (presente("modo")) {
        const std::string modo = valore("modo");
        if (cerca_formato(modo)) {
            imp.modo = modo;
            // Refitted at once, so the codec belongs to the mode even when the request carries no
            // "mbit" or a refused one.
            imp.mbit = codec_ripiego(imp.modo, imp.mbit);
        } else {
            errore += "unsupported format. ";
        }
    }
    if (presente("mbit")) {
        const int mbit = intero(valore("mbit"));
        // Judged against the mode of this same request when that was accepted, else against the
        // previous one.
        if (codec_valido(imp.modo, mbit))
            imp.mbit = mbit;
        else
            errore += formato_uhd(imp.modo) ? "UHD: DNxHR HQ, SQ or LB. " : "HD: DNxHD 185, 120 or 36. ";
    }
    if (presente("audio")) {
        const int audio = intero(valore("audio"));
        if (audio_valido(audio))
            imp.audio = audio;
        else
            errore += "audio: 2, 8 or 16 channels, never less than 2. ";
    }
    if (presente("resolve")) imp.resolve = valore("resolve") != "false";
    testo("atem", imp.atem, indirizzo_valido, "invalid ATEM address. ");
    testo("hyperdeck", imp.hyperdeck, indirizzo_valido, "invalid HyperDeck address. ");
    if (presente("ritardo") || presente("fotogrammi")) {
        const std::string ingresso = valore("ritardo");
        // '|' and '=' separate the entries of imp.ritardi; an input name holding one would be read
        // back as different entries.
        const bool ingresso_buono = !ingresso.empty() && !contiene_uno_di(ingresso, "|=");
        if (!ingresso_buono) errore += "invalid input. ";
        const int fotogrammi = fotogrammi_validi(valore("fotogrammi"));
        if (fotogrammi < 0) errore += "delay: 0 to 25 frames. ";
        // Both halves are checked before this, so a request wrong in both gets both messages and a
        // half-valid one changes nothing.
        if (ingresso_buono && fotogrammi >= 0) imposta_ritardo(imp, ingresso, fotogrammi);
    }
    testo("tracce", imp.tracce, testo_libero_valido, "invalid track list. ");
    testo("abbinamenti_hd", imp.abbinamenti_hd, testo_libero_valido, "invalid HyperDeck assignments. ");
}

int ritardo_di(const Impostazioni& imp, const std::string& ingresso) {
    // The added '|' lets the first entry match like the others and ties the search to the start of
    // a name: "|1=" is not found in "|SDI 1=3".
    const std::string testo = "|" + imp.ritardi;
    const std::string ago = "|" + ingresso + "=";
    const size_t p = testo.find(ago);
    if (p == std::string::npos) return 0;
    // The text runs to the end of the list, but intero stops at the first non-digit: "3|B=5" gives
    // 3.
    return intero(testo.substr(p + ago.size()));
}

void imposta_ritardo(Impostazioni& imp, const std::string& ingresso, int fotogrammi) {
    const std::string prefisso = ingresso + "=";
    std::string nuovo;
    size_t inizio = 0;
    // An empty list takes one pass with an empty entry, which is skipped. After the last entry
    // inizio becomes size + 1 and the loop ends.
    while (inizio <= imp.ritardi.size()) {
        size_t fine = imp.ritardi.find('|', inizio);
        if (fine == std::string::npos) fine = imp.ritardi.size();
        const std::string voce = imp.ritardi.substr(inizio, fine - inizio);
        // The prefix includes '=', so setting "SDI1" leaves "SDI11=4" in place. Repeated entries
        // of the same input are all dropped. Setting A to 5 in "A=2|B=3" gives "B=3|A=5".
        if (!voce.empty() && voce.compare(0, prefisso.size(), prefisso) != 0) {
            if (!nuovo.empty()) nuovo += '|';
            nuovo += voce;
        }
        inizio = fine + 1;
    }
    if (fotogrammi > 0) {
        if (!nuovo.empty()) nuovo += '|';
        nuovo += prefisso + std::to_string(fotogrammi);
    }
    imp.ritardi = nuovo;
}

bool indirizzo_valido(const std::string& testo) {
    if (testo.empty()) return true;
    int gruppi = 1;
    int cifre = 0;
    int valore = 0;
    for (const char c : testo) {
        if (c == '.') {
            // A dot needs digits before it, which refuses ".1" and "1..2"; the count goes up only
            // then, and a fifth group is refused.
            if (cifre == 0 || ++gruppi > 4) return false;
            cifre = 0;
            valore = 0;
        } else if (c >= '0' && c <= '9') {
            // Leading zeros count as digits: "001" passes, "0001" does not. The limit also keeps
            // valore small.
            if (++cifre > 3) return false;
            valore = valore * 10 + (c - '0');
            if (valore > 255) return false;
        } else {
            return false;
        }
    }
    // The digit test refuses a trailing dot: "10.0.0." has four groups, but the last is empty.
    return gruppi == 4 && cifre > 0;
}

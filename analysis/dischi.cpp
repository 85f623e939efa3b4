// The drive list, the store of measured drive speeds "dischi.json" and the
// measurement that fills it. A drive is known by its file system's identity
// (on Linux the device and the UUID), so a reformatted drive starts unmeasured;
// the page shows only where the drive is mounted.
#include <cstdio>
#include <cstdlib>

#include "analysis/analisi.h"
#include "checks/prove.h"
#include "common/cartelle.h"
#include "common/json.h"

using piattaforma::Disco;

// The drive's `chiave` stays out of the array, so the page gets `lettera` as the drive's place.
// Sizes keep one decimal, the speed none, and an empty list gives "[]".
std::string dischi_json(const std::vector<Disco>& dischi) {
    std::string t = "[";
    for (size_t i = 0; i < dischi.size(); ++i) {
        const Disco& d = dischi[i];
        t += (i ? "," : "") + std::string("{\"lettera\":") + stringa_json(d.lettera) +
             ",\"etichetta\":" + stringa_json(d.etichetta) + ",\"tipo\":" + stringa_json(d.tipo) +
             ",\"bus\":" + stringa_json(d.bus) + ",\"modello\":" + stringa_json(d.modello) +
             ",\"file_system\":" + stringa_json(d.file_system) +
             ",\"totale_gb\":" + numero_json(d.totale_gb, 1) +
             ",\"libero_gb\":" + numero_json(d.libero_gb, 1) +
             ",\"misurato_mb_s\":" + numero_json(d.misurato_mb_s, 0) +
             ",\"sistema\":" + (d.sistema ? "true" : "false") + "}";
    }
    return t + "]";
}

std::vector<Disco> elenco_dischi() {
    const std::string misure = leggi_file(cartella_utente() / "dischi.json");
    std::vector<Disco> dischi = piattaforma::elenco_volumi();
    // The stored text is read once and searched by key for each volume; atof turns anything that
    // is no number into 0, which stands for never measured.
    for (Disco& d : dischi) d.misurato_mb_s = std::atof(valore_json(misure, d.chiave).c_str());
    return dischi;
}

// Edits the text line by line, so it relies on one member per line. Storing 150 for b in a file
// with a: 100 and then b: 200 erases b's line, drops the comma after 100 and inserts b: 150 with a
// comma right after the brace, giving b: 150, a: 100. Text without a brace starts over as an empty
// object.
std::string aggiorna_dischi(std::string testo, const std::string& chiave, double mb_s) {
    if (testo.find('{') == std::string::npos) testo = "{\n}\n";
    const std::string citata = stringa_json(chiave);
    const size_t dove = testo.find(citata);
    if (dove != std::string::npos) {
        const size_t inizio = testo.rfind('\n', dove);
        const size_t fine = testo.find('\n', dove);
        if (inizio != std::string::npos && fine != std::string::npos) {
            // Must be read before the erase: a line without a closing comma is the object's last
            // member.
            const bool ultimo = testo.compare(fine - 1, 1, ",") != 0;
            testo.erase(inizio, fine - inizio);
            if (ultimo) {
                // The member before it now ends the object: its comma goes.
                const size_t virgola = testo.rfind(',', inizio);
                if (virgola != std::string::npos && testo.find('\n', virgola) == inizio)
                    testo.erase(virgola, 1);
            }
        }
    }
    const size_t graffa = testo.find('{');
    // Looked up after the erase, so replacing the only member finds no colon left and writes no
    // comma.
    const bool altri = testo.find(':') != std::string::npos;
    testo.insert(graffa + 1, "\n  " + citata + ": " + numero_json(mb_s, 0) + (altri ? "," : ""));
    return testo;
}

// For "/media/a/x" both "/" and "/media/a" match, and the longer one wins; on equal length the
// first stays. The result points into `dischi`, so it is valid only while that vector lives
// unchanged.
const Disco* disco_della_cartella(const std::vector<Disco>& dischi, const std::string& cartella) {
    const Disco* migliore = nullptr;
    for (const Disco& d : dischi) {
        const std::string& p = d.lettera;
        if (p.empty() || cartella.compare(0, p.size(), p) != 0) continue;
        // "/media/a" holds "/media/a/x" but not "/media/ab".
        const bool confine = p.back() == '/' || p.back() == ':' || cartella.size() == p.size() ||
                             cartella[p.size()] == '/' || cartella[p.size()] == '\\';
        if (confine && (!migliore || p.size() > migliore->lettera.size())) migliore = &d;
    }
    return migliore;
}

double misura_destinazione(const std::string& cartella, const std::atomic<bool>* annulla) {
    FormatoTraccia f;
    f.larghezza = 1920;
    f.altezza = 1080;
    f.fps = 25;
    f.interlacciato = false;
    f.mbit = 185;
    f.thread = 4;
    f.canali_audio = 2;
    f.wav = true;
    const double mb_s = velocita_disco(cartella, 10, f, 5, 20000000000ull, annulla) / 1e6;
    if (annulla && annulla->load()) return -1;  // a cut-short figure is no speed
    const std::vector<Disco> dischi = piattaforma::elenco_volumi();
    const Disco* d = disco_della_cartella(dischi, cartella);
    // A network drive, or a folder on no listed drive, still gives the caller its figure but
    // leaves "dischi.json" untouched.
    if (!d || d->tipo == "rete") return mb_s;
    const auto file = cartella_utente() / "dischi.json";
    scrivi_file(file, aggiorna_dischi(leggi_file(file), d->chiave, mb_s));
    return mb_s;
}

// The speed belongs to the drive, so a measurement made in one folder answers for every other
// folder on it.
double velocita_destinazione(const std::string& cartella) {
    const std::vector<Disco> dischi = elenco_dischi();
    const Disco* d = disco_della_cartella(dischi, cartella);
    return d ? d->misurato_mb_s : 0;
}

#include "web/registrazione_pagina.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/json.h"
#include "common/timecode.h"
#include "repair/ripara_cartella.h"
#include "settings/impostazioni.h"
#include "platform/percorsi.h"
#include "tracks/formati.h"
#include "web/host.h"
#include "web/parametri.h"
#include "web/progetto.h"

namespace fs = std::filesystem;

namespace {

constexpr int rifiuto_conflitto = 409;

std::string errore_json(const std::string& testo) { return "{\"errore\":" + stringa_json(testo) + "}"; }

std::vector<std::string> dividi(const std::string& testo, char separatore) {
    std::vector<std::string> pezzi;
    size_t inizio = 0;
    for (;;) {
        const size_t fine = testo.find(separatore, inizio);
        pezzi.push_back(testo.substr(inizio, fine == std::string::npos ? std::string::npos : fine - inizio));
        if (fine == std::string::npos) return pezzi;
        inizio = fine + 1;
    }
}

// The atol rule: optional sign, then leading digits; none gives 0.
long long intero(const std::string& t) {
    errno = 0;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    return errno == ERANGE ? -1 : v;  // out of range is no input's index
}

Registrazione::Parametri parametri_da_impostazioni(const Impostazioni& imp, const std::string& cartella,
                                                   std::vector<std::string> nomi, bool forza) {
    Registrazione::Parametri p;
    p.cartella = cartella;
    const std::optional<FormatoVideo> f = cerca_formato(imp.modo);
    p.formato.larghezza = f ? f->larghezza : 1920;
    p.formato.altezza = f ? f->altezza : 1080;
    p.formato.fps = f ? f->fps : 25;
    p.formato.interlacciato = f ? f->interlacciato : false;
    p.formato.mbit = imp.mbit;
    p.formato.thread = 4;
    p.formato.canali_audio = imp.audio;
    p.formato.wav = true;
    p.modo = imp.modo;
    p.copie = 1;
    p.atem = imp.atem;
    p.hyperdeck = imp.hyperdeck;
    p.nomi = std::move(nomi);
    p.forza = forza;
    return p;
}

void errore_pagina(StatoInterfaccia& s, const std::string& testo) {
    s.errore = testo;
    s.errore_tc = static_cast<int64_t>(std::time(nullptr));
}

// A refused start gives the operator's own name back (the status producer
// puts it in the settings when the name field is still empty), and does not
// show the folder it never recorded in as the last recording.
void avvio_rifiutato(StatoInterfaccia& s, Registrazione& reg, const std::string& errore,
                     const std::string& nome_operatore) {
    std::error_code ec;
    const bool ha_registrato = fs::exists(piattaforma::percorso_utf8(reg.parametri().cartella) / "registrazione.json", ec);
    s.registrazione_mostrata = ha_registrato;
    {
        std::lock_guard<std::mutex> l(s.blocco);
        errore_pagina(s, errore);
        if (!ha_registrato) s.nome_da_ripristinare = nome_operatore;
        s.fase = fase_ferma;
    }
    std::printf("⚠ recording did not start: %s\n", errore.c_str());
    std::fflush(stdout);
}

void lavoro_avvio(StatoInterfaccia& s, Registrazione& reg, const Registrazione::Parametri& p,
                  const std::string& nome_operatore) {
    ferma_lavori_concorrenti(s);
    s.inizio_us = adesso_us();
    std::string errore;
    try {
        if (reg.avvia(p, errore)) {
            // The recording proper starts after the checks and the track files.
            s.inizio_us = adesso_us();
            s.fase = fase_registra;
            return;
        }
    } catch (const std::exception& e) {
        // Out of memory, say: whatever had started is stopped, and the
        // operator can press REC again.
        errore = std::string("the recording could not be started: ") + e.what();
        try {
            reg.ferma_registrazione();
        } catch (...) {
        }
    } catch (...) {
        errore = "the recording could not be started";
    }
    avvio_rifiutato(s, reg, errore, nome_operatore);
}

// "HH:MM:SS:FF" of a number of frames.
std::string durata_testo(int64_t fotogrammi, int fps) {
    return testo_timecode(static_cast<int32_t>(fotogrammi % (int64_t{fps} * 86400)), fps);
}

// What the page shows once a recording has ended: its folder, length,
// tracks, and whether anything failed or needs the repair.
std::string documento_ultima(Registrazione& reg, bool riuscita) {
    const Registrazione::Parametri p = reg.parametri();
    const fs::path cartella = piattaforma::percorso_utf8(p.cartella);
    const int fps = p.formato.fps > 0 ? p.formato.fps : 25;
    int64_t fotogrammi = 0;
    if (reg.inizio() >= 0 && reg.fine() >= 0) {
        const int64_t giorno = int64_t{fps} * 86400;
        fotogrammi = ((int64_t{reg.fine()} - reg.inizio()) % giorno + giorno) % giorno;
    }
    std::vector<std::string> errori;
    for (const Registrazione::TracciaGuasta& g : reg.tracce_guaste())
        errori.push_back(g.nome + ": " + g.errore);
    std::error_code ec;
    for (const char* f : {"registrazione.json", "rapporto.txt"})
        if (!fs::exists(cartella / f, ec)) errori.push_back(std::string(f) + " not written");
    const bool da_riparare = fs::exists(cartella / marcatore_registrazione, ec);
    std::string elenco = "[";
    for (size_t i = 0; i < errori.size(); ++i) elenco += (i ? "," : "") + stringa_json(errori[i]);
    elenco += "]";
    const size_t tracce = reg.quante_tracce();
    return "{\"cartella\":" + stringa_json(p.cartella) +
           ",\"nome\":" + stringa_json(piattaforma::utf8(cartella.filename())) +
           ",\"durata\":" + stringa_json(durata_testo(fotogrammi, fps)) +
           ",\"durata_s\":" + numero_json(static_cast<double>(fotogrammi) / fps, 1) +
           ",\"tracce\":" + std::to_string(tracce) + ",\"persi\":" + std::to_string(reg.persi_totali()) +
           ",\"esito\":\"" + (riuscita && errori.empty() ? "completa" : "errori") +
           "\",\"errori\":" + elenco + ",\"da_riparare\":" + (da_riparare ? "true" : "false") + "}";
}

void lavoro_arresto(StatoInterfaccia& s, Registrazione& reg) {
    // Whatever happens below, the recorder comes back to a phase the
    // operator can act on.
    struct Fermo {
        StatoInterfaccia& s;
        ~Fermo() { s.fase = fase_ferma; }
    } fermo{s};
    bool riuscita = false;
    std::string errore;
    try {
        riuscita = reg.ferma_registrazione();
    } catch (const std::exception& e) {
        errore = std::string("the recording did not stop cleanly: ") + e.what();
    } catch (...) {
        errore = "the recording did not stop cleanly";
    }
    const fs::path cartella = piattaforma::percorso_utf8(reg.parametri().cartella);
    if (!scrivi_file(cartella / "carico.json", s.carico.carico_registrazione() + "\n")) {
        std::error_code ec;
        fs::remove(cartella / "carico.json", ec);  // an empty record says nothing true
        std::printf("⚠ carico.json not written in %s\n", piattaforma::utf8(cartella).c_str());
    }
    std::string ultima;
    try {
        ultima = documento_ultima(reg, riuscita && errore.empty());
    } catch (...) {
        ultima = "null";
    }
    std::lock_guard<std::mutex> l(s.blocco);
    if (!errore.empty()) errore_pagina(s, errore);
    s.ultima = ultima;
    s.progetto_stato = 0;
    // With or without a cut log ("atem.jsonl"): without one the builder
    // still gives every camera as an angle, the markers and a timeline.
    try {
        if (!s.impostazioni.resolve)
            s.progetto = "Resolve project not requested: use the PROJECT button";
        else
            avvia_progetto(s, cartella);
    } catch (const std::exception& e) {
        s.progetto = std::string("the project could not be started: ") + e.what();
    }
}

}  // namespace

std::vector<bool> ingressi_armati(const std::vector<std::string>& nomi_ingressi, const std::string& query,
                                  const std::string& tracce, std::vector<std::string>& nomi) {
    const size_t n = nomi_ingressi.size();
    std::vector<bool> armate(n, true);
    nomi.assign(n, std::string());
    if (parametro_presente(query, "armate")) {
        armate.assign(n, false);
        for (const std::string& pezzo : dividi(parametro(query, "armate"), ',')) {
            if (pezzo.empty()) continue;
            const long long i = intero(pezzo);
            if (i >= 0 && static_cast<unsigned long long>(i) < n) armate[static_cast<size_t>(i)] = true;
        }
    } else if (!tracce.empty()) {
        armate.assign(n, false);
        for (const std::string& voce : dividi(tracce, '|')) {
            if (voce.empty() || voce[0] == '-') continue;
            const size_t uguale = voce.find('=');
            const std::string ingresso = voce.substr(0, uguale);
            for (size_t i = 0; i < n; ++i) {
                if (nomi_ingressi[i] != ingresso) continue;
                armate[i] = true;
                if (uguale != std::string::npos) nomi[i] = voce.substr(uguale + 1);
            }
        }
    }
    return armate;
}

std::string controlla_nome_registrazione(const std::string& nome) {
    const size_t primo = nome.find_first_not_of(" \t");
    bool valido = primo != std::string::npos && nome != "." && nome != "..";
    for (char c : nome) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '/' || c == '\\') valido = false;
    }
    if (valido) return {};
    return "invalid recording name: it cannot be blank, \".\" or \"..\", nor hold a path separator or a "
           "control character";
}

std::string nome_datato() {
    const std::time_t t = std::time(nullptr);
    std::tm locale{};
    localtime_r(&t, &locale);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "Recording %Y-%m-%d %H-%M", &locale);
    return std::string(buf, n);
}

std::string nome_libero(const std::string& destinazione, const std::string& nome) {
    std::error_code ec;
    std::string candidato = nome;
    for (int n = 2; fs::exists(piattaforma::percorso_utf8(destinazione) / piattaforma::percorso_utf8(candidato), ec) || ec; ++n) {
        if (n > 10000) break;  // a folder that cannot be read at all: the start says why
        candidato = nome + " " + std::to_string(n);
    }
    return candidato;
}

std::string avvia_da_pagina(StatoInterfaccia& s, const std::string& query, int& rifiuto) {
    const auto rifiuta = [&](const std::string& testo) {
        rifiuto = rifiuto_conflitto;
        return errore_json(testo);
    };
    if (s.fase.load() != fase_ferma) return rifiuta("already recording");
    if (s.ritardi_in_corso.load())
        return rifiuta("delay measurement in progress: the ATEM program is changing");
    if (s.mappa_in_corso.load())
        return rifiuta("the input map is being made: the ATEM aux outputs are changing");
    // A close already decided must not leave a recording behind it.
    if (s.da_chiudere.load() || s.in_chiusura.load()) return rifiuta("the recorder is closing");

    s.lavoro.attendi();
    Impostazioni& imp = s.impostazioni;
    std::error_code ec;
    if (imp.cartella.empty() || !fs::is_directory(piattaforma::percorso_utf8(imp.cartella), ec))
        return rifiuta("choose the destination");
    // The operator's own name is used as typed; without one the recording
    // gets a dated name that no earlier recording has taken.
    const std::string nome_operatore = imp.nome;
    const std::string nome =
        nome_operatore.empty() ? nome_libero(imp.cartella, nome_datato()) : nome_operatore;
    const std::string nome_non_valido = controlla_nome_registrazione(nome);
    if (!nome_non_valido.empty()) return rifiuta(nome_non_valido);

    std::vector<std::string> nomi_ingressi;
    for (const auto& i : s.ingressi.ingressi) nomi_ingressi.push_back(i->nome());
    std::vector<std::string> nomi_tracce;
    const std::vector<bool> armate = ingressi_armati(nomi_ingressi, query, imp.tracce, nomi_tracce);
    std::vector<Ingresso*> registrati;
    std::vector<std::string> nomi;
    for (size_t i = 0; i < nomi_ingressi.size(); ++i) {
        if (!armate[i] || !s.ingressi.aperto(i)) continue;  // an input that failed is left out
        registrati.push_back(s.ingressi.ingressi[i].get());
        const std::string dalla_pagina = parametro(query, "nome" + std::to_string(i));
        // Track names become file names and go back to the page inside JSON:
        // the track list's own rule.
        if (!testo_libero_valido(dalla_pagina))
            return rifiuta("invalid track name for " + nomi_ingressi[i] +
                           ": it cannot hold a control character, a double quote or a backslash");
        nomi.push_back(dalla_pagina.empty() ? nomi_tracce[i] : dalla_pagina);
    }
    if (registrati.empty()) return rifiuta("no track to record");

    const std::string cartella = piattaforma::utf8(piattaforma::percorso_utf8(imp.cartella) / piattaforma::percorso_utf8(nome));
    // An operator's name that already holds tracks is refused before anything
    // is made: the name stays in its field to be changed.
    for (fs::directory_iterator it(piattaforma::percorso_utf8(cartella), ec), fine; !ec && it != fine; it.increment(ec))
        if (it->path().extension() == ".mov")
            return rifiuta(
                "the folder already contains MOV files: record to a new folder so they are not overwritten");

    s.carico.azzera_carico();
    Registrazione::Parametri p =
        parametri_da_impostazioni(imp, cartella, std::move(nomi), parametro(query, "forza") == "1");
    if (!imp.nome.empty()) {
        imp.nome.clear();
        salva_impostazioni(imp);
    }

    s.registrazione_mostrata = false;
    s.registrazione.reset();  // the previous one is finished: its worker was waited for
    s.registrazione = std::make_unique<Registrazione>(std::move(registrati), s.orologio, s.marcatore.get());
    {
        std::lock_guard<std::mutex> l(s.blocco);
        s.errore.clear();
        s.errore_tc = 0;
        s.nome_da_ripristinare.clear();
        s.progetto.clear();
        s.progetto_stato = 0;
    }
    s.fase = fase_partenza;
    s.registrazione_mostrata = true;
    Registrazione* reg = s.registrazione.get();
    if (!s.lavoro.avvia(
            [&s, reg, p = std::move(p), nome_operatore] { lavoro_avvio(s, *reg, p, nome_operatore); })) {
        std::lock_guard<std::mutex> l(s.blocco);
        errore_pagina(s, "the recording could not be started: the system has no thread to spare");
        s.nome_da_ripristinare = nome_operatore;
        s.registrazione_mostrata = false;
        s.fase = fase_ferma;
        return rifiuta(s.errore);
    }
    return "{\"ok\":true,\"cartella\":" + stringa_json(cartella) + "}";
}

std::string ferma_da_pagina(StatoInterfaccia& s, int& rifiuto) {
    // The page, the host's own end and a signal may all ask at once: one of
    // them stops the recording, the others are told it is not recording.
    int atteso = fase_registra;
    if (!s.fase.compare_exchange_strong(atteso, fase_fine)) {
        rifiuto = rifiuto_conflitto;
        return errore_json("not recording");
    }
    s.lavoro.attendi();
    Registrazione* reg = s.registrazione.get();
    // Without a thread to spare the stop runs here: slower for the page, but
    // the recording still ends whole.
    if (!s.lavoro.avvia([&s, reg] { lavoro_arresto(s, *reg); })) lavoro_arresto(s, *reg);
    return "{\"ok\":true}";
}

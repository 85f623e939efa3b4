#include "web/registrazione_pagina.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/json.h"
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

void lavoro_avvio(StatoInterfaccia& s, Registrazione& reg, const Registrazione::Parametri& p) {
    s.inizio_us = adesso_us();
    std::string errore;
    if (reg.avvia(p, errore)) {
        // The recording proper starts after the checks and the track files.
        s.inizio_us = adesso_us();
        s.fase = fase_registra;
        return;
    }
    {
        std::lock_guard<std::mutex> l(s.blocco);
        s.errore = errore;
        s.fase = fase_ferma;
    }
    std::printf("⚠ recording did not start: %s\n", errore.c_str());
    std::fflush(stdout);
}

void lavoro_arresto(StatoInterfaccia& s, Registrazione& reg) {
    reg.ferma_registrazione();
    const fs::path cartella = piattaforma::percorso_utf8(reg.parametri().cartella);
    if (!scrivi_file(cartella / "carico.json", s.carico.carico_registrazione() + "\n"))
        std::printf("⚠ carico.json not written in %s\n", piattaforma::utf8(cartella).c_str());
    std::error_code ec;
    const bool registro_atem = fs::exists(cartella / "atem.jsonl", ec);
    std::lock_guard<std::mutex> l(s.blocco);
    s.progetto_stato = 0;
    if (!s.impostazioni.resolve) {
        s.progetto = "Resolve project not requested: use the PROJECT button";
    } else if (!registro_atem) {
        s.progetto = "no ATEM log: the Resolve project cannot be built";
    } else {
        avvia_progetto(s, cartella);
    }
    s.fase = fase_ferma;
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
    if (s.da_chiudere.load()) return rifiuta("the recorder is closing");

    s.lavoro.attendi();
    Impostazioni& imp = s.impostazioni;
    std::error_code ec;
    if (imp.cartella.empty() || !fs::is_directory(piattaforma::percorso_utf8(imp.cartella), ec))
        return rifiuta("choose the destination");
    if (imp.nome.empty()) {
        imp.nome = nome_datato();
        salva_impostazioni(imp);
    }
    const std::string nome_non_valido = controlla_nome_registrazione(imp.nome);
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
        nomi.push_back(dalla_pagina.empty() ? nomi_tracce[i] : dalla_pagina);
    }
    if (registrati.empty()) return rifiuta("no track to record");

    s.carico.azzera_carico();
    const std::string cartella = piattaforma::utf8(piattaforma::percorso_utf8(imp.cartella) / piattaforma::percorso_utf8(imp.nome));
    Registrazione::Parametri p =
        parametri_da_impostazioni(imp, cartella, std::move(nomi), parametro(query, "forza") == "1");
    imp.nome.clear();
    salva_impostazioni(imp);

    s.registrazione.reset();  // the previous one is finished: its worker was waited for
    s.registrazione = std::make_unique<Registrazione>(std::move(registrati), s.orologio, s.marcatore.get());
    {
        std::lock_guard<std::mutex> l(s.blocco);
        s.errore.clear();
        s.progetto.clear();
        s.progetto_stato = 0;
    }
    s.fase = fase_partenza;
    Registrazione* reg = s.registrazione.get();
    if (!s.lavoro.avvia([&s, reg, p = std::move(p)] { lavoro_avvio(s, *reg, p); })) {
        std::lock_guard<std::mutex> l(s.blocco);
        s.errore = "the recording could not be started: the system has no thread to spare";
        s.fase = fase_ferma;
        return rifiuta(s.errore);
    }
    return "{\"ok\":true,\"cartella\":" + stringa_json(cartella) + "}";
}

std::string ferma_da_pagina(StatoInterfaccia& s, int& rifiuto) {
    if (s.fase.load() != fase_registra) {
        rifiuto = rifiuto_conflitto;
        return errore_json("not recording");
    }
    s.lavoro.attendi();
    s.fase = fase_fine;
    Registrazione* reg = s.registrazione.get();
    // Without a thread to spare the stop runs here: slower for the page, but
    // the recording still ends whole.
    if (!s.lavoro.avvia([&s, reg] { lavoro_arresto(s, *reg); })) lavoro_arresto(s, *reg);
    return "{\"ok\":true}";
}

// The pages, the user manual, the acceptance of this beta version, and the
// close request of the page.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/cartelle.h"
#include "common/json.h"
#include "platform/apri.h"
#include "platform/percorsi.h"
#include "web/host.h"
#include "web/pagine.h"
#include "web/parametri.h"
#include "web/rotte.h"

namespace fs = std::filesystem;

namespace {

bool servi_pagina(Richiesta& r, const char* nome) {
    r.corpo = pagina(nome);
    r.tipo = "text/html; charset=utf-8";
    return true;
}

void rifiuta(Richiesta& r, int marca, const char* corpo) {
    r.rifiuto = marca;
    r.corpo = corpo;
}

std::string senza_fine_riga(std::string t) {
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
    return t;
}

}  // namespace

bool apri_in_disparte(StatoInterfaccia& s, const std::string& bersaglio, const std::string& se_fallisce) {
    constexpr size_t in_attesa_massimi = 4;
    std::lock_guard<std::mutex> l(s.blocco_apri);
    if (s.da_aprire.size() >= in_attesa_massimi) return false;
    s.da_aprire.emplace_back(bersaglio, se_fallisce);
    if (s.apri_in_corso) return true;  // the running opener takes it next
    s.apri_in_corso = true;
    const bool partito = s.thread_apri.avvia([&s] {
        for (;;) {
            std::pair<std::string, std::string> voce;
            {
                std::lock_guard<std::mutex> l2(s.blocco_apri);
                if (s.da_aprire.empty()) {
                    s.apri_in_corso = false;
                    return;
                }
                voce = std::move(s.da_aprire.front());
                s.da_aprire.pop_front();
            }
            const piattaforma::EsitoApertura e = piattaforma::apri_con_sistema(voce.first);
            if (e != piattaforma::EsitoApertura::aperto) {
                std::printf("⚠ %s\n", voce.second.c_str());
                std::fflush(stdout);
            }
        }
    });
    if (!partito) {
        s.apri_in_corso = false;
        s.da_aprire.clear();
    }
    return partito;
}

bool rotte_pagine(StatoInterfaccia& s, Richiesta& r) {
    if (r.percorso == "/")
        return servi_pagina(r, !s.da_controllare || s.accettato ? "registratore.html" : "primo-avvio.html");
    if (r.percorso == "/registratore") return servi_pagina(r, "registratore.html");
    if (r.percorso == "/primo-avvio") return servi_pagina(r, "primo-avvio.html");
    // The script and style files the pages load from the same folder.
    if (file_pagina(r.percorso, r.corpo, r.tipo)) return true;

    // The manual itself, for the browser that shows the page: a phone, or a
    // computer on which no program opens PDF files, reads it there.
    if (r.percorso == "/manuale.pdf") {
        r.corpo = leggi_file(cartella_programma() / "Pelagora User Manual.pdf");
        if (r.corpo.empty()) {
            rifiuta(r, rifiuto_mancante,
                    "{\"errore\":\"the manual is missing from the program folder: reinstall the recorder\"}");
            return true;
        }
        r.tipo = "application/pdf";
        return true;
    }
    if (r.percorso == "/manuale") {
        const fs::path manuale = cartella_programma() / "Pelagora User Manual.pdf";
        std::error_code ec;
        if (!fs::is_regular_file(manuale, ec)) {
            rifiuta(r, rifiuto_mancante,
                    "{\"errore\":\"the manual is missing from the program folder: reinstall the recorder\"}");
            return true;
        }
        // Opened on a thread of its own: the desktop's opener may take
        // seconds, and STOP must never wait behind it. A failure reaches the
        // console and the session log.
        if (apri_in_disparte(s, piattaforma::utf8(manuale), "Manual: no program on this computer opens PDF files"))
            r.corpo = "{\"ok\":true}";
        else
            rifiuta(r, rifiuto_conflitto,
                    "{\"errore\":\"the desktop is still opening earlier items: try again in a moment\"}");
        return true;
    }
    if (r.percorso == "/beta") {
        const fs::path file = cartella_utente() / "beta accepted.txt";
        if (parametro(r.query, "accetta") == "1") scrivi_file(file, std::string(versione_programma) + "\n");
        const bool accettata = senza_fine_riga(leggi_file(file)) == versione_programma;
        r.corpo = std::string("{\"versione\":\"") + versione_programma +
                  "\",\"accettata\":" + (accettata ? "true" : "false") + "}";
        return true;
    }
    if (r.percorso == "/esci") {
        if (s.fase.load() != fase_ferma) {
            rifiuta(r, rifiuto_conflitto, "{\"errore\":\"stop the recording first\"}");
        } else if (s.mappa_in_corso.load() || s.ritardi_in_corso.load()) {
            rifiuta(r, rifiuto_conflitto, "{\"errore\":\"wait until the ATEM is restored\"}");
        } else {
            s.da_chiudere = true;
            r.corpo = "{\"ok\":true}";
        }
        return true;
    }
    return false;
}

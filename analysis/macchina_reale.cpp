// This machine as the system check sees it: the platform inventory, the
// capture driver the program runs, the network probes, the settings checks,
// the program folder's files, the linked FFmpeg and the encode test.
#include <ctime>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "analysis/analisi.h"
#include "capture/driver_predefinito.h"
#include "checks/prove.h"
#include "common/cartelle.h"
#include "platform/percorsi.h"
#include "platform/sistema.h"
#include "web/pagine.h"

namespace fs = std::filesystem;

Macchina macchina_reale(DriverCattura* driver) {
    Macchina m;
    m.sistema = piattaforma::leggi_sistema;
    m.pcie = piattaforma::elenco_pcie;
    m.decklink = [driver] {
        InventarioDeckLink inv = inventario_decklink(driver);
        // The simulated card stands in for a driver that may be installed
        // and failing: that is said, not taken for an absent driver.
        if (inv.simulata) inv.guasto = guasto_driver_decklink();
        return inv;
    };
    m.dischi = [] { return elenco_dischi(); };
    m.rete = piattaforma::elenco_schede_rete;
    m.cerca = [] { return cerca_in_rete(); };
    m.atem_risponde = [](const std::string& a) { return atem_risponde(a); };
    m.porta_aperta = [](const std::string& a, int p) { return porta_aperta(a, p); };
    m.controlli = [] {
        std::vector<Controllo> raccolta;
        controlli_windows(&raccolta);
        return raccolta;
    };
    m.esiste = [](const fs::path& p) {
        std::error_code ec;
        return fs::exists(p, ec);
    };
    m.python_di_sistema = [] { return !piattaforma::python_di_sistema().empty(); };
    m.pagina_presente = [](const std::string& nome) { return pagina(nome) != testo_pagina_mancante(); };
    m.cartella_programma = cartella_programma();
    m.codificatore_dnxhd = [] { return avcodec_find_encoder(AV_CODEC_ID_DNXHD) != nullptr; };
    m.resolve = [] {
        std::error_code ec;
        for (const std::string& p : piattaforma::percorsi_modulo_resolve())
            if (fs::exists(piattaforma::percorso_utf8(p), ec)) return true;
        return false;
    };
    m.prova_codifica = [](int n, const FormatoTraccia& f, const std::atomic<bool>& annulla) {
        return prova_codifica(n, f, 5.0, 2, &annulla);
    };
    m.data = [] {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char b[32];
        std::strftime(b, sizeof b, "%Y-%m-%d %H:%M", &tm);
        return std::string(b);
    };
    m.computer = piattaforma::nome_computer;
    m.cartella_utente = cartella_utente();
    return m;
}

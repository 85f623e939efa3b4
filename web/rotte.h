// The recorder's JSON interface: every path the page calls besides "/marker"
// and "/stato" (which the server answers itself). One file per family of
// routes, each a function that handles its own paths and says whether it did:
//   web/rotte_pagine.cpp        pages, manual, version acceptance, close
//   web/rotte_impostazioni.cpp  settings and named setups
//   web/rotte_cartelle.cpp      folder listing and creation
//   web/rotte_ingressi.cpp      levels, thumbnails, luma measures
//   web/rotte_registrazione.cpp "/rec" and "/stop"
//   web/rotte_analisi.cpp       system check, drives, network search, prerequisites
//   web/rotte_atem.cpp          the switcher tools: "/nomi", "/mappa-ingressi"
//   web/rotte_progetto.cpp      editing project, HyperDeck clips, test report
// A path no family handles is answered 404 by the server.
//
// A refusal is an answer whose body has the single member "errore"; the
// server still sends 200 for every handled path. The route also marks the
// request as refused (409 a state conflict, 404 a missing item, 500 a failed
// write), and a refused request whose body is empty gets {"errore":"no"}.
#pragma once

#include <string>

struct StatoInterfaccia;

constexpr int rifiuto_conflitto = 409;
constexpr int rifiuto_mancante = 404;
constexpr int rifiuto_fallito = 500;

struct Richiesta {
    const std::string& percorso;
    const std::string& query;
    std::string& corpo;
    std::string& tipo;  // preset to JSON
    int& rifiuto;       // 0, or the refusal mark
};

// True when the path is a route of the recorder.
bool gestore_registratore(StatoInterfaccia& s, Richiesta& r);

// What the host installs in the server: clears the mark before each call and
// applies the empty-body rule after it.
bool gestore_interfaccia(StatoInterfaccia& s, const std::string& percorso, const std::string& query,
                         std::string& corpo, std::string& tipo);

bool rotte_pagine(StatoInterfaccia& s, Richiesta& r);
bool rotte_impostazioni(StatoInterfaccia& s, Richiesta& r);
bool rotte_cartelle(StatoInterfaccia& s, Richiesta& r);
bool rotte_ingressi(StatoInterfaccia& s, Richiesta& r);
bool rotte_registrazione(StatoInterfaccia& s, Richiesta& r);
bool rotte_analisi(StatoInterfaccia& s, Richiesta& r);
bool rotte_atem(StatoInterfaccia& s, Richiesta& r);
bool rotte_progetto(StatoInterfaccia& s, Richiesta& r);

// The mail link of the test report: "mailto:" + address + "?subject=" +
// subject + "&body=" + body, both encoded by `codifica_posta`: ASCII letters,
// digits and "-._~" stay, a line feed becomes "%0D%0A", every other byte
// "%XY" in upper-case hexadecimal.
std::string codifica_posta(const std::string& testo);
std::string collegamento_posta(const std::string& indirizzo, const std::string& oggetto,
                               const std::string& corpo);

// Where the test reports are mailed: a setting of the build.
extern const char* const indirizzo_rapporto;

// Starts a reading of the switcher's source names on its own thread, unless
// one runs or no ATEM address is set.
void leggi_nomi_atem(StatoInterfaccia& s);

// Program version shown by the page and accepted by "/beta".
extern const char* const versione_programma;

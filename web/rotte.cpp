/*
 * Offers each request to the route families in turn until one handles it, and completes the body
 * of bare refusals.
 */
#include "web/rotte.h"

const char* const versione_programma = "0.9 beta 4";

bool gestore_registratore(StatoInterfaccia& s, Richiesta& r) {
    return rotte_pagine(s, r) || rotte_impostazioni(s, r) || rotte_cartelle(s, r) || rotte_ingressi(s, r) ||
           rotte_registrazione(s, r) || rotte_atem(s, r) || rotte_progetto(s, r) ||
           rotte_analisi(s, r);
}

bool gestore_interfaccia(StatoInterfaccia& s, const std::string& percorso, const std::string& query,
                         std::string& corpo, std::string& tipo) {
    int rifiuto = 0;
    // Richiesta holds references, so what a route writes lands directly in the caller's body and
    // type.
    Richiesta r{percorso, query, corpo, tipo, rifiuto};
    const bool gestita = gestore_registratore(s, r);
    if (gestita && rifiuto != 0 && corpo.empty()) corpo = "{\"errore\":\"no\"}";
    return gestita;
}

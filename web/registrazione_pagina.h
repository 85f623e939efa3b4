// Starting and stopping a recording from the page ("/rec" and "/stop"). The
// routes only check, prepare and hand over: the slow work (the checks, the
// track files, `Registrazione::avvia`; then the stop, the records and
// "carico.json") runs on the host's worker slot, and the page follows it
// through the phase in the status document:
//   ferma → "/rec" → partenza → start worker → registra (or ferma with
//   "errore") → "/stop" → fine → stop worker → ferma.
// The routes run on the page server's thread one at a time, and each worker
// first waits for the previous one, so there is never more than one recording
// nor a recording without an owner.
#pragma once

#include <string>
#include <vector>

struct StatoInterfaccia;

// The answer of "/rec"; `rifiuto` becomes 409 on a refusal.
std::string avvia_da_pagina(StatoInterfaccia& s, const std::string& query, int& rifiuto);

// The answer of "/stop"; `rifiuto` becomes 409 on a refusal.
std::string ferma_da_pagina(StatoInterfaccia& s, int& rifiuto);

// Which of `n` inputs are armed, from the query's "armate" (indices joined by
// ','), else from the settings' track list "tracce" (input[=track]|…, entries
// starting with '-' skipped), else all. `nomi` receives the track names the
// track list gives (empty = the input's own name).
std::vector<bool> ingressi_armati(const std::vector<std::string>& nomi_ingressi, const std::string& query,
                                  const std::string& tracce, std::vector<std::string>& nomi);

// Empty when `nome` can be the name of the recording's folder inside the
// destination, else the refusal: a name that is blank, "." or "..", or that
// holds a path separator or a control byte would record somewhere else.
std::string controlla_nome_registrazione(const std::string& nome);

// "Recording %Y-%m-%d %H-%M" of the local time now.
std::string nome_datato();

// `nome`, or `nome` + " 2", " 3"... : the first that names nothing yet in
// `destinazione`, so that a dated name never meets an earlier recording (two
// in one minute, or one from before a restart).
std::string nome_libero(const std::string& destinazione, const std::string& nome);

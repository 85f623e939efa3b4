// The editing project of a finished recording: "progetto_da_registratore.py"
// turns the tracks, the switcher's cut log and the markers into projects for
// the editing applications, in a window of its own (or in the background,
// its output in "progetto_da_registratore.log" in the recording folder), and
// reports in "progetto.json" ("ok", "testo"). The host follows the build by
// its process and that file; the status document shows the state.
//
// Both functions work on the host state and must be called holding `blocco`.
#pragma once

#include <filesystem>

struct StatoInterfaccia;

// Project states, as the status document numbers them.
enum StatoProgetto : int {
    progetto_nessuno = 0,
    progetto_in_corso = 1,
    progetto_fatto = 2,
    progetto_fallito = 3
};

// Starts a build for the recording folder: a previous "progetto.json" is
// deleted first, so an old result is never taken for the new one.
void avvia_progetto(StatoInterfaccia& s, const std::filesystem::path& cartella);

// While a build runs: takes its result once "progetto.json" holds "ok", or
// fails it when its window closed without one. Never waits.
void controlla_progetto(StatoInterfaccia& s);

// The switcher's cut log: "registro_atem.py" runs beside a recording and
// writes "atem.jsonl" into its folder until its standard input is closed.
#pragma once

#include <filesystem>
#include <string>

#include "devices/script.h"

// Starts the cut log for the recording folder. Errors: "ATEM log: pipe not
// created", "ATEM log: Python failed to start, error <n>". The address and the
// path travel as separate arguments, so neither can add arguments of its own.
bool avvia_registro_atem(const std::string& indirizzo, const std::filesystem::path& cartella,
                         ProcessoScript& processo, std::string& errore,
                         const std::filesystem::path& programma = cartella_programma());

// Stops the cut log (close its input, wait 3000 ms, then kill); nothing when none runs.
void ferma_registro_atem(ProcessoScript& processo);

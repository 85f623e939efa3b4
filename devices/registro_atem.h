// The switcher's cut log: "registro_atem.py" runs beside a recording and
// writes "atem.jsonl" into its folder until its standard input is closed.
#pragma once

#include <filesystem>
#include <string>

#include "devices/script.h"

// Starts the cut log for the recording folder and watches it for its first
// `prima_ms`: a log that ends within them did not start. Errors: "ATEM log:
// registro_atem.py not found in the script folder", "ATEM log: pipe not
// created", "ATEM log: Python failed to start, error <n>", "ATEM log: the
// script ended at once (exit code <n>)". The address and the path travel as
// separate arguments, so neither can add arguments of its own.
bool avvia_registro_atem(const std::string& indirizzo, const std::filesystem::path& cartella,
                         ProcessoScript& processo, std::string& errore,
                         const std::filesystem::path& programma = cartella_programma(), int prima_ms = 1000);

// Stops the cut log (close its input, wait 3000 ms, then kill); nothing when none runs.
void ferma_registro_atem(ProcessoScript& processo);

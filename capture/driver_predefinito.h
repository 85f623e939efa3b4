// The capture driver a run talks to: the DeckLink driver when its library
// loads and offers at least one device; otherwise the simulated card, shaped
// by "scheda simulata.json" in the per-user data folder when that file
// exists. That file's "forza": true forces the simulated card even where a
// driver and a card are present (a demonstration on a machine with a card);
// the driver's library is then not even loaded. The driver is created once by the caller and passed down;
// nothing else chooses or remembers it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "capture/scheda.h"

// The scenario file's path in the per-user data folder.
std::filesystem::path percorso_scenario();

// The driver. A scenario file that cannot be read leaves the default card in
// place and says why in `avviso` (empty otherwise). `scelta`, when given,
// receives one line saying which driver is used and why.
std::unique_ptr<DriverCattura> crea_driver(std::string& avviso, std::string* scelta = nullptr);

// Why the DeckLink driver, installed, fails to open (its error text); empty
// when it opens, is simply not installed, or the scenario file forces the
// simulated card (the driver is then not loaded).
std::string guasto_driver_decklink();

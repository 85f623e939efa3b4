// Named setups: copies of the settings record saved under a name the user
// chooses, in the "setup" folder of the per-user folder, so that a studio
// configuration comes back in one step. Each operation returns an empty text
// on success, else the message for the user.
#pragma once

#include <filesystem>
#include <string>

#include "settings/impostazioni.h"

// The "setup" folder of the per-user folder, created when missing.
std::filesystem::path cartella_setup();

// Empty when the name may be used for a setup file, else why not: 1 to 60
// bytes, none of \ / : * ? " < > |, no leading space, no trailing space or dot.
std::string nome_setup_valido(const std::string& nome);

// Writes the settings as the setup `nome` (with an empty recording name and
// "setup" set to `nome`), then names it in the live settings and saves them.
std::string salva_setup(Impostazioni& imp, const std::string& nome);

// Reads the setup `nome` into the live settings, keeping the running
// recording name and port; "setup" becomes `nome`; the settings are saved.
std::string carica_setup(Impostazioni& imp, const std::string& nome);

// Deletes the setup file; when it was the named one, "setup" is emptied and
// the settings saved.
std::string cancella_setup(Impostazioni& imp, const std::string& nome);

// The setup names as a compact JSON array, sorted by bytes; "[]" when none.
std::string elenco_setup();

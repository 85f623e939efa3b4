#pragma once

#include <filesystem>

// The folder of the running executable.
std::filesystem::path cartella_programma();

// The per-user data folder: USERPROFILE (HOME when unset) followed by
// "Pelagora", created on every call so that a folder deleted while the
// program runs comes back; "." when neither variable is set.
std::filesystem::path cartella_utente();

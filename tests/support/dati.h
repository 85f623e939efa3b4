// Where the tests' recorded tables (tests/dati) are read from. The Linux
// tests read them in the source tree. The Windows test programs read the
// copy the build puts beside them (build-windows/tests/dati): a source path
// compiled in would be a Linux path, which Windows cannot open and Wine
// reaches only through its Z: drive, so the programs find their tables
// wherever their folder is run from, under Wine or on a Windows machine.
#pragma once

#include <filesystem>

#ifdef _WIN32
#include "platform/sistema.h"
#endif

inline std::filesystem::path cartella_dati_test() {
#ifdef _WIN32
    return piattaforma::percorso_eseguibile().parent_path() / "dati";
#else
    return std::filesystem::path(SOURCE_DIR) / "tests" / "dati";
#endif
}

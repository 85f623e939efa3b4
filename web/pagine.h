// The recorder's page files: read from the "interfaccia" folder beside the
// program, or, in development builds, from the source tree's.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The page sent when a page file cannot be found (130 bytes).
const std::string& testo_pagina_mancante();

// The bytes of the page file `nome` from the "interfaccia" folder beside the
// program, else from the development folder chosen at build time, else the
// missing-page text. Sent as "text/html; charset=utf-8" by the caller.
std::string pagina(const std::string& nome);

// The same lookup over the given folders in order (an empty path is skipped).
// `nome` must be a plain file name: one with a separator, ".", "..", a
// control byte, or a link that leads out of its folder, is the missing page;
// so is anything that is not a regular file.
std::string leggi_pagina(const std::vector<std::filesystem::path>& cartelle, const std::string& nome);

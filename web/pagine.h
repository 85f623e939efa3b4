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

// The script and style files the pages load, asked for as "/<name>.js" or
// "/<name>.css": true with the file's bytes and its content type when the
// path is one plain name with one of those endings and the file is found in
// the page folders (the same lookup and the same limits as the pages); false
// otherwise, so that the server answers 404 rather than sending a missing
// script back as an HTML page.
bool file_pagina(const std::string& percorso, std::string& corpo, std::string& tipo);
bool file_pagina(const std::vector<std::filesystem::path>& cartelle, const std::string& percorso,
                 std::string& corpo, std::string& tipo);

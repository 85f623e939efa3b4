// Recordings that were interrupted (a crash, a kill, a power cut) are found
// when the recorder opens, under its destination, and repaired in the
// background: the operator sees each one on the page and the console, with
// the result. A repair never begins while a recording runs; the recorder
// stays free to record meanwhile, in another folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct StatoInterfaccia;

// The destination itself and its direct subfolders that carry the mark of a
// recording that did not stop, in name order.
std::vector<std::filesystem::path> cerca_interrotte(const std::filesystem::path& destinazione);

// Adds the folders to the page's list and starts (or extends) the repair job.
void ripara_in_fondo(StatoInterfaccia& s, const std::vector<std::filesystem::path>& cartelle);

// The "/ripara" route: repairs a folder the recorder knows (the last
// recording, or one found interrupted); the answer of the route.
std::string ripara_da_pagina(StatoInterfaccia& s, const std::string& cartella, int& rifiuto);

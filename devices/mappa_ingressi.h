// The two lookups that tell, for a recorder input, which ATEM aux output
// feeds it (from the input map "porte.json" in the per-user folder, written
// by the switcher tools) and which camera that aux shows now (from the ATEM
// source names document). Both texts belong to the scripts that write them;
// only the members named here are read, one at a time.
#pragma once

#include <string>

// The aux number after the input's quoted name in the map text; 0 when the
// name is not there.
int aux_di(const std::string& mappa, const std::string& ingresso);

// The source routed to aux `aux` in the names document: its number (0 when
// not found) and its name (empty when not found).
void sorgente_di_aux(const std::string& nomi, int aux, int& sorgente, std::string& nome);

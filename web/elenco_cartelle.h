// The folder listing with which the page lets the operator choose a
// destination ("/cartelle").
#pragma once

#include <string>

// The listing document of the folder `percorso` (UTF-8):
// {"percorso":...,"su":...,"cartelle":[names]} with at most 1,000 sub-folder
// names sorted by bytes, "su" being the parent folder (empty at the root);
// {"percorso":...,"errore":"folder not found","cartelle":[]} when the path is
// empty, missing, not a folder or a symbolic link.
std::string elenco_cartelle(const std::string& percorso);

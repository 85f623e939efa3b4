// Windows: no terminal emulator to name in an argument vector; the caller
// runs the program in the background and keeps its output in a file.
#include "platform/terminale.h"

namespace piattaforma {

std::vector<std::string> comando_in_finestra(const std::vector<std::string>&) { return {}; }

std::string parola_terminale(const std::string& testo) { return "\"" + testo + "\""; }

}  // namespace piattaforma

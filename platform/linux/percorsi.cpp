/*
 * Turns UTF-8 text into paths and back without recoding, as Linux paths are plain bytes, and drops
 * argv[0] from the arguments.
 */
#include "platform/percorsi.h"

namespace piattaforma {

std::filesystem::path percorso_utf8(std::string_view testo) { return std::filesystem::path(testo); }

std::string utf8(const std::filesystem::path& percorso) { return percorso.native(); }

std::vector<std::string> argomenti_programma(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

}  // namespace piattaforma

#include "common/file_atomico.h"

#include <atomic>
#include <cstdio>
#include <random>
#include <system_error>

#include "platform/file_durevoli.h"
#include "platform/percorsi.h"

namespace {

// A name nobody else uses beside the target. It starts with a dot and ends in
// ".tmp", so listings of settings or setups never take a leftover for a file
// of theirs after a crash.
std::filesystem::path nome_temporaneo(const std::filesystem::path& percorso) {
    static std::atomic<unsigned> contatore{0};
    static const unsigned seme = std::random_device{}();
    char suffisso[32] = {};
    std::snprintf(suffisso, sizeof suffisso, ".%08x%04x.tmp", seme, contatore.fetch_add(1) & 0xFFFFu);
    std::filesystem::path nome = percorso;
    nome.replace_filename(piattaforma::percorso_utf8("." + piattaforma::utf8(percorso.filename()) + suffisso));
    return nome;
}

}  // namespace

bool scrivi_file_atomico(const std::filesystem::path& percorso, const std::string& contenuto) {
    if (percorso.filename().empty()) return false;
    // A few names in case one is taken (a leftover, another writer).
    for (int tentativo = 0; tentativo < 4; ++tentativo) {
        const std::filesystem::path temporaneo = nome_temporaneo(percorso);
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(temporaneo, ec))) continue;
        if (!piattaforma::scrivi_file_nuovo_durevole(temporaneo, contenuto)) return false;
        if (piattaforma::sostituisci_file(temporaneo, percorso)) return true;
        std::filesystem::remove(temporaneo, ec);
        return false;
    }
    return false;
}

/*
 * Derives track and clip names from input names and a folder path, without touching the disk.
 * `nome_clip` relies on `nome_file` for the forbidden characters, while `nomi_tracce` only makes
 * names unique.
 */
#include "recording/nomi_tracce.h"
#include "platform/percorsi.h"

#include <algorithm>
#include <filesystem>

std::string nome_file(const std::string& testo) {
    std::string r = testo;
    for (char& c : r) {
        // Bytes of multibyte UTF-8 characters never match these ASCII ones, so accented letters
        // survive.
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
    }
    return r;
}

std::vector<std::string> nomi_tracce(const std::vector<std::string>& basi, int copie,
                                     std::vector<size_t>& ingresso_di) {
    std::vector<std::string> nomi;
    ingresso_di.clear();
    const auto usato = [&nomi](const std::string& n) {
        return std::find(nomi.begin(), nomi.end(), n) != nomi.end();
    };
    for (size_t u = 0; u < basi.size(); ++u) {
        for (int c = 1; c <= copie; ++c) {
            std::string nome = copie < 2 ? basi[u] : basi[u] + " copia " + std::to_string(c);
            // Two inputs "Cam" with 2 copies give "Cam copia 1", "Cam copia 2", "Cam (2)", "Cam
            // (3)".
            for (int k = 2; usato(nome); ++k) nome = basi[u] + " (" + std::to_string(k) + ")";
            nomi.push_back(nome);
            ingresso_di.push_back(u);
        }
    }
    return nomi;
}

std::string nome_clip(const std::string& cartella) {
    // A bare root is its own parent: `has_relative_path` stops the loop there, and the name comes
    // out empty.
    std::filesystem::path p = piattaforma::percorso_utf8(cartella);
    // "D:/Rec/Show 1/" names the clip after "Show 1", like "D:/Rec/Show 1".
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    std::string nome = nome_file(piattaforma::utf8(p.filename()));
    for (char& c : nome) {
        // Without the cast, UTF-8 bytes would be negative where char is signed and become "_".
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    }
    return nome;
}

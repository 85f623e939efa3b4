#include "markers/marcatore.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/testo.h"
#include "common/timecode.h"
#include "platform/percorsi.h"
#include "platform/sistema.h"

namespace {

struct Colore {
    const char* italiano;
    const char* inglese;
    const char* nome;
};

// The sixteen marker colours of DaVinci Resolve, searched in this order.
constexpr Colore colori[] = {
    {"blu", "blue", "Blue"},       {"ciano", "cyan", "Cyan"},
    {"verde", "green", "Green"},   {"giallo", "yellow", "Yellow"},
    {"rosso", "red", "Red"},       {"rosa", "pink", "Pink"},
    {"viola", "purple", "Purple"}, {"fucsia", "fuchsia", "Fuchsia"},
    {"rosato", "rose", "Rose"},    {"lavanda", "lavender", "Lavender"},
    {"azzurro", "sky", "Sky"},     {"menta", "mint", "Mint"},
    {"limone", "lemon", "Lemon"},  {"sabbia", "sand", "Sand"},
    {"marrone", "cocoa", "Cocoa"}, {"crema", "cream", "Cream"},
};

struct ChiudiFile {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, ChiudiFile>;

// The file is written in binary with explicit CR LF, so it reads the same on
// every system and in every editing application.
void scrivi_riga(const std::string& percorso, const char* modo, const std::string& riga) {
    File f(piattaforma::apri_file(piattaforma::percorso_utf8(percorso), modo));
    if (!f) return;  // a missing header is not fatal: the rows still tell
    std::fwrite(riga.data(), 1, riga.size(), f.get());
}

std::string motivo_sistema(int numero) { return std::error_code(numero, std::generic_category()).message(); }

// Appends one row; the system's reason when the row is not all in the file.
// A row cut short (a full drive) is taken out again, so the file never holds
// half a marker that an editing application would misread.
std::string accoda_riga(const std::string& percorso, const std::string& riga) {
    std::error_code ec;
    const uintmax_t prima = std::filesystem::file_size(piattaforma::percorso_utf8(percorso), ec);
    errno = 0;
    std::FILE* f = piattaforma::apri_file(piattaforma::percorso_utf8(percorso), "ab");
    if (!f) return "marker.csv: " + motivo_sistema(errno ? errno : EIO);
    errno = 0;
    const bool scritta = std::fwrite(riga.data(), 1, riga.size(), f) == riga.size() && std::fflush(f) == 0;
    int numero = errno;
    const bool chiusa = std::fclose(f) == 0;
    if (scritta && chiusa) return {};
    if (numero == 0) numero = errno ? errno : EIO;
    if (!ec) std::filesystem::resize_file(piattaforma::percorso_utf8(percorso), prima, ec);
    return "marker.csv: " + motivo_sistema(numero);
}

}  // namespace

std::string colore_marker(const std::string& parola) {
    std::string p = parola;
    for (char& c : p)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const Colore& c : colori)
        if (p == c.italiano || p == c.inglese) return c.nome;
    return {};
}

std::string testo_marker(const std::string& testo) {
    const std::string valido = utf8_troncato(testo, testo_marker_massimo);
    std::string r;
    r.reserve(valido.size());
    for (size_t i = 0; i < valido.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(valido[i]);
        if (b == '\t' || b == '\n' || b == '\r' || b == ';') {
            r += ',';
        } else if (b < 0x20 || b == 0x7F) {
            r += ' ';
        } else if (b == 0xC2 && i + 1 < valido.size() && static_cast<unsigned char>(valido[i + 1]) < 0xA0) {
            // U+0080 … U+009F: the C1 controls, which some terminals obey
            // as escape sequences just like ESC [.
            r += ' ';
            ++i;
        } else {
            r += static_cast<char>(b);
        }
    }
    return r;
}

std::string testo_json_marker(const std::string& testo) {
    std::string r = "\"";
    for (char c : testo) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            r += '\\';
            r += c;
        } else if (b < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", b);
            r += esc;
        } else {
            r += c;
        }
    }
    return r + "\"";
}

Marcatore::Marcatore(const std::string& percorso, int fps, Sorgente fotogramma_corrente)
    : fps_(fps > 0 ? fps : 25) {
    inizia(percorso, std::move(fotogramma_corrente));
}

Marcatore::~Marcatore() { ferma_server(); }

void Marcatore::inizia(const std::string& percorso, Sorgente fotogramma_corrente) {
    std::lock_guard<std::mutex> g(blocco_);
    percorso_ = percorso;
    fotogramma_corrente_ = std::move(fotogramma_corrente);
    conteggio_ = 0;
    marker_.clear();
    if (!percorso_.empty()) scrivi_riga(percorso_, "wb", "timecode;colour;duration;source;text\r\n");
}

void Marcatore::termina() {
    std::lock_guard<std::mutex> g(blocco_);
    percorso_.clear();
}

bool Marcatore::attivo() {
    std::lock_guard<std::mutex> g(blocco_);
    return !percorso_.empty();
}

Marker Marcatore::aggiungi(const std::string& testo, const std::string& parola_colore, int32_t durata,
                           const std::string& fonte) {
    Marker m;
    m.fonte = fonte;
    m.testo = testo_marker(testo);
    const std::string colore = colore_marker(parola_colore);
    if (!colore.empty()) m.colore = colore;
    m.durata = durata > 0 ? durata : 1;

    // Frame source, file row, list and echo under one lock, so that rows,
    // list order and echo numbers agree whichever thread adds the marker.
    std::lock_guard<std::mutex> g(blocco_);
    if (percorso_.empty()) return m;
    const int32_t fotogramma = fotogramma_corrente_ ? fotogramma_corrente_() : -1;
    const std::string tc = testo_timecode(fotogramma, fps_);
    const std::string citazione = m.testo.empty() ? std::string() : " \"" + m.testo + "\"";
    const std::string motivo = accoda_riga(percorso_, tc + ";" + m.colore + ";" + std::to_string(m.durata) +
                                                          ";" + m.fonte + ";" + m.testo + "\r\n");
    if (!motivo.empty()) {
        // Said at once, with everything the operator needs to note it by hand.
        m.errore = "marker at " + tc + " not written: " + motivo;
        std::printf("  ⚠ marker at %s, %s%s NOT written: %s\n", tc.c_str(), m.colore.c_str(),
                    citazione.c_str(), motivo.c_str());
        std::fflush(stdout);
        return m;
    }
    m.fotogramma = fotogramma;
    marker_.push_back(m);
    if (marker_.size() > marker_in_elenco) marker_.pop_front();
    const int32_t n = ++conteggio_;
    std::printf("  marker %d at %s, %s%s\n", n, tc.c_str(), m.colore.c_str(), citazione.c_str());
    return m;
}

Marker Marcatore::da_tastiera(const std::string& riga_letta) {
    // A line typed on Windows, or piped from a file written there, ends in
    // CR LF; the CR belongs to the line end, not to the text.
    std::string riga = riga_letta;
    if (!riga.empty() && riga.back() == '\r') riga.pop_back();
    const size_t spazio = riga.find(' ');
    const std::string prima = riga.substr(0, spazio);
    if (!colore_marker(prima).empty()) {
        const std::string testo = spazio == std::string::npos ? std::string() : riga.substr(spazio + 1);
        return aggiungi(testo, prima, 1, "keyboard");
    }
    return aggiungi(riga, "", 1, "keyboard");
}

std::string Marcatore::elenco_marker() {
    std::lock_guard<std::mutex> g(blocco_);
    std::string r = "[";
    for (size_t i = 0; i < marker_.size(); ++i) {
        const Marker& m = marker_[i];
        if (i > 0) r += ",";
        r += "{\"tc\":" + std::to_string(m.fotogramma) + ",\"timecode\":\"" +
             testo_timecode(m.fotogramma, fps_) + "\",\"colore\":\"" + m.colore + "\",\"fonte\":\"" +
             m.fonte + "\",\"testo\":" + testo_json_marker(m.testo) + "}";
    }
    return r + "]";
}

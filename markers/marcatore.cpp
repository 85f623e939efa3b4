#include "markers/marcatore.h"

#include <cstdio>
#include <memory>

#include "common/timecode.h"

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
    File f(std::fopen(percorso.c_str(), modo));
    if (!f) return;  // a marker file that cannot be written is not fatal
    std::fwrite(riga.data(), 1, riga.size(), f.get());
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
    m.testo = testo;
    for (char& c : m.testo)
        if (c == '\t' || c == '\n' || c == '\r' || c == ';') c = ',';
    const std::string colore = colore_marker(parola_colore);
    if (!colore.empty()) m.colore = colore;
    m.durata = durata > 0 ? durata : 1;

    // Frame source, file row, list and echo under one lock, so that rows,
    // list order and echo numbers agree whichever thread adds the marker.
    std::lock_guard<std::mutex> g(blocco_);
    if (percorso_.empty()) return m;
    m.fotogramma = fotogramma_corrente_ ? fotogramma_corrente_() : -1;
    marker_.push_back(m);
    const std::string tc = testo_timecode(m.fotogramma, fps_);
    scrivi_riga(
        percorso_, "ab",
        tc + ";" + m.colore + ";" + std::to_string(m.durata) + ";" + m.fonte + ";" + m.testo + "\r\n");
    const int32_t n = ++conteggio_;
    const std::string citazione = m.testo.empty() ? std::string() : " \"" + m.testo + "\"";
    std::printf("  marker %d at %s, %s%s\n", n, tc.c_str(), m.colore.c_str(), citazione.c_str());
    return m;
}

Marker Marcatore::da_tastiera(const std::string& riga) {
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

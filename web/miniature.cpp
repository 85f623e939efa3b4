/*
 * Keeps a small picture of one input and answers requests from it. The capture side copies
 * selected pixels into three planes, while requests record their time, which keeps sampling awake,
 * and then read the planes under the same mutex. Values stay in video range in the store: the JPEG
 * path expands them, the luma measure uses them as they are. The last two functions serve the
 * levels document and need no store.
 */
#include "web/miniature.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "capture/orologio.h"
#include "web/parametri.h"

namespace {

constexpr size_t byte_y = Miniature::larghezza * Miniature::altezza;
constexpr size_t byte_c = Miniature::larghezza / 2 * Miniature::altezza;

uint8_t limita(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

Miniature::Miniature() : y_(byte_y, 0), cb_(byte_c, 0), cr_(byte_c, 0) {}

void Miniature::campiona(const uint8_t* byte, int riga_byte, int larghezza_sorgente, int altezza_sorgente,
                         int64_t contatore) {
    // Cheap tests come first, so a skipped frame costs the capture thread no lock.
    if (byte == nullptr || contatore % 5 != 0) return;
    if (adesso_us() - ultima_richiesta_us_.load() > pausa_us) return;  // nobody is looking
    // Two bytes per pixel: a 1920-pixel row needs at least 3840 bytes.
    if (larghezza_sorgente < 2 || altezza_sorgente < 1 || riga_byte < 2 * larghezza_sorgente) return;
    std::unique_lock<std::mutex> g(blocco_, std::try_to_lock);
    if (!g.owns_lock()) return;  // a request is reading: give this frame up

    // Nearest-pixel steps: 1920x1080 gives 6 and 6, so thumbnail column 1 reads luma byte 2 * 6 +
    // 1 = 13, the Y of source pixel 6.
    const int passo_riga = altezza_sorgente / altezza;
    const int passo_colonna = larghezza_sorgente / larghezza;
    for (int i = 0; i < altezza; ++i) {
        const uint8_t* riga = byte + static_cast<size_t>(i) * passo_riga * riga_byte;
        uint8_t* y = &y_[static_cast<size_t>(i) * larghezza];
        for (int j = 0; j < larghezza; ++j) y[j] = riga[2 * j * passo_colonna + 1];
        uint8_t* cb = &cb_[static_cast<size_t>(i) * (larghezza / 2)];
        uint8_t* cr = &cr_[static_cast<size_t>(i) * (larghezza / 2)];
        for (int k = 0; k < larghezza / 2; ++k) {
            // One chroma pair serves two thumbnail columns: with step 6, k = 1 reads bytes 24 and
            // 26, at source pixel 12.
            cb[k] = riga[4 * k * passo_colonna];
            cr[k] = riga[4 * k * passo_colonna + 2];
        }
    }
    fotogramma_ = contatore;
    fresca_ = true;
}

void Miniature::richiesta() {
    const int64_t ora = adesso_us();
    // The exchange stores the new time and yields the old one in one step, so of several requests
    // after a pause only the first waits.
    const int64_t prima = ultima_richiesta_us_.exchange(ora);
    if (ora - prima <= pausa_us) return;
    // Sampling was idle: give the capture a moment to store a first picture.
    for (int i = 0; i < 30; ++i) {
        {
            // Held only for the test: campiona gives up its frame when the mutex is taken, so
            // sleeping with it would keep the picture from arriving.
            std::lock_guard<std::mutex> g(blocco_);
            if (fresca_) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool Miniature::copia_piena(std::vector<uint8_t>& y, std::vector<uint8_t>& cb, std::vector<uint8_t>& cr) {
    std::lock_guard<std::mutex> g(blocco_);
    if (!fresca_) return false;
    y.resize(byte_y);
    cb.resize(byte_c);
    cr.resize(byte_c);
    // Luma 16 to 235 becomes 0 to 255: 126 gives 110 * 255 / 219 = 128. Codes outside that range
    // are clamped.
    for (size_t i = 0; i < byte_y; ++i) y[i] = limita((y_[i] - 16) * 255 / 219);
    for (size_t i = 0; i < byte_c; ++i) {
        // Chroma is scaled around its neutral value 128: 240 gives 255, 16 gives 1.
        cb[i] = limita((cb_[i] - 128) * 255 / 224 + 128);
        cr[i] = limita((cr_[i] - 128) * 255 / 224 + 128);
    }
    return true;
}

std::string Miniature::jpeg() {
    // Must come before the mutex is taken, as richiesta locks it too. Encoding then works on
    // copies, with the mutex free for the capture.
    richiesta();
    std::vector<uint8_t> y, cb, cr;
    if (!copia_piena(y, cb, cr)) return {};
    return codifica_jpeg(y, cb, cr, larghezza, altezza);
}

std::string Miniature::misura_luma() {
    richiesta();
    std::lock_guard<std::mutex> g(blocco_);
    if (!fresca_) return "{\"y\":null}";
    uint64_t somma = 0;
    uint64_t quadrati = 0;
    for (uint8_t v : y_) {
        somma += v;
        quadrati += static_cast<uint64_t>(v) * v;
    }
    const double n = static_cast<double>(y_.size());
    const double m = static_cast<double>(somma) / n;
    double varianza = static_cast<double>(quadrati) / n - m * m;
    // Variance is the mean of squares less the square of the mean; on a flat picture rounding
    // could leave it just below zero, and the root would be NaN.
    if (varianza < 0) varianza = 0;
    char buf[96];
    std::snprintf(buf, sizeof buf, "{\"y\":%.1f,\"scarto\":%.1f,\"fotogramma\":%lld}", m, std::sqrt(varianza),
                  static_cast<long long>(fotogramma_));
    return buf;
}

std::string documento_livelli(const std::vector<std::vector<float>>& storie) {
    std::string r = "{\"passo_s\":0.48,\"ingressi\":[";
    for (size_t n = 0; n < storie.size(); ++n) {
        if (n > 0) r += ",";
        r += "{\"n\":" + std::to_string(n) + ",\"db\":[";
        for (size_t i = 0; i < storie[n].size(); ++i) {
            const float v = storie[n][i];
            // The floor avoids the logarithm of zero: 1.0 gives 0.0 dB, 0.5 gives -6.0, silence
            // -120.0.
            const double db = v <= 0.000001f ? -120.0 : 20.0 * std::log10(static_cast<double>(v));
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1f", db);
            if (i > 0) r += ",";
            r += buf;
        }
        r += "]}";
    }
    return r + "]}";
}

size_t indice_livelli(const std::string& query) {
    const std::string da = parametro(query, "da");
    size_t n = 0;
    for (char c : da) {
        if (c < '0' || c > '9') break;
        // Leaves room for another digit without wrapping. SIZE_MAX stands for an index too large
        // to represent.
        if (n > (SIZE_MAX - 9) / 10) return SIZE_MAX;
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    return n;
}

// What the frame callback costs on the capture thread with 0, 1 and 4 tracks
// attached, against a plain memcpy of the same picture. Frames are handed
// over at the real rate (25 per second) so that the writers keep up and
// every copy lands in a free cell, as during a recording.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "capture/ingresso.h"
#include "tests/support/scheda_scritta.h"
#include "tracks/traccia.h"

namespace {

struct Misura {
    double media_us = 0, mediana_us = 0, massimo_us = 0;
};

Misura riassumi(std::vector<double> t) {
    Misura m;
    if (t.empty()) return m;
    std::sort(t.begin(), t.end());
    for (double v : t) m.media_us += v;
    m.media_us /= double(t.size());
    m.mediana_us = t[t.size() / 2];
    m.massimo_us = t.back();
    return m;
}

double ora_us() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    const int fotogrammi = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
    const std::filesystem::path cartella = std::filesystem::temp_directory_path() / "pelagora_bench_callback";
    std::filesystem::create_directories(cartella);

    FotogrammaScritto f(1920, 1080, 120);
    PacchettoScritto a(2, 1920);
    for (size_t i = 0; i < a.campioni.size(); ++i) a.campioni[i] = int32_t(i * 7919) << 8;

    // The reference: one copy of the picture into the next of 25 buffers of
    // the same size, as a track's ring of cells is used, at the same rate.
    std::vector<std::vector<uint8_t>> destinazioni(25, std::vector<uint8_t>(f.immagine.size(), 1));
    std::vector<double> t_memcpy;
    auto passo = std::chrono::steady_clock::now();
    for (int i = 0; i < fotogrammi; ++i) {
        std::vector<uint8_t>& destinazione = destinazioni[size_t(i) % destinazioni.size()];
        const double t0 = ora_us();
        std::memcpy(destinazione.data(), f.immagine.data(), f.immagine.size());
        t_memcpy.push_back(ora_us() - t0);
        f.immagine[size_t(i) % f.immagine.size()] ^= destinazione[0];  // keep the copy observable
        passo += std::chrono::microseconds(40000);
        std::this_thread::sleep_until(passo);
    }
    const Misura rif = riassumi(t_memcpy);
    std::printf("picture 1920x1080 4:2:2, %zu bytes; %d frames per case at 25 fps\n", f.immagine.size(),
                fotogrammi);
    std::printf("memcpy of the picture: mean %.0f us, median %.0f us, max %.0f us\n", rif.media_us,
                rif.mediana_us, rif.massimo_us);

    FormatoTraccia formato;
    formato.mbit = 36;
    formato.wav = false;
    for (int n : {0, 1, 4}) {
        Orologio orologio(25);
        auto d = std::make_shared<DispositivoScritto>("Bench");
        Ingresso ingresso(d, "Bench", orologio);
        std::string errore;
        ingresso.apri(modo_hd1080p25, 2, errore);
        std::vector<std::unique_ptr<Traccia>> tracce;
        for (int i = 0; i < n; ++i) {
            tracce.push_back(
                std::make_unique<Traccia>("bench " + std::to_string(i), cartella.string(), formato));
            if (!tracce.back()->parti(900000, errore)) {
                std::printf("track start failed: %s\n", errore.c_str());
                return 1;
            }
            ingresso.collega(*tracce.back());
        }
        std::vector<double> t;
        auto prossimo = std::chrono::steady_clock::now();
        for (int k = 0; k < fotogrammi; ++k) {
            f.timecode(10, 0, k / 25, k % 25);
            f.hw_us = adesso_us();
            const double t0 = ora_us();
            ingresso.VideoInputFrameArrived(&f, &a);
            t.push_back(ora_us() - t0);
            prossimo += std::chrono::microseconds(40000);
            std::this_thread::sleep_until(prossimo);
        }
        ingresso.scollega_tutte();
        int64_t persi = 0;
        for (auto& tr : tracce) {
            tr->ferma();
            persi += tr->contatori().persi;
        }
        const Misura m = riassumi(t);
        std::printf(
            "%d tracks: mean %.0f us, median %.0f us, max %.0f us per frame (%.2f x memcpy per track)%s\n", n,
            m.media_us, m.mediana_us, m.massimo_us,
            n ? m.mediana_us / n / std::max(rif.mediana_us, 1.0) : 0.0,
            persi ? ", some frames dropped: writers fell behind" : "");
    }
    std::filesystem::remove_all(cartella);
    return 0;
}

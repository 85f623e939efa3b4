/*
 * Measures how many frames per second several encoders manage together. One thread per encoder
 * feeds the same read-only picture to its own FileTraccia until a shared stop flag is set, and all
 * add to one atomic frame count. The calling thread waits out the time or a cancel, sets the flag,
 * joins the threads and divides the count by the elapsed time.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "checks/prove.h"
#include "platform/sistema.h"
#include "tracks/file_traccia.h"

namespace {

void codificatore(const FormatoTraccia& f, const std::vector<uint8_t>& immagine,
                  const std::atomic<bool>& basta, std::atomic<uint64_t>& fotogrammi) {
    // An exception leaving a thread's function would terminate the whole program.
    try {
        FileTraccia file;
        std::string errore;
        if (!file.apri("", f, 0, errore)) {  // no path: the encoder alone
            std::printf("  encoder: %s\n", errore.c_str());
            return;
        }
        while (!basta.load()) {
            // Packed 4:2:2 takes two bytes per pixel, so a 1920-pixel row is 3840 bytes.
            if (!file.scrivi(immagine.data(), f.larghezza * 2, nullptr, errore)) {
                std::printf("  encoder: %s\n", errore.c_str());
                break;
            }
            ++fotogrammi;
        }
        file.chiudi(errore);
    } catch (const std::exception& ex) {
        std::printf("  encoder: %s\n", ex.what());
    }
}

}  // namespace

double prova_codifica(int codificatori, const FormatoTraccia& f, double secondi, int guadagno,
                      const std::atomic<bool>* annulla) {
    const std::vector<uint8_t> immagine = immagine_prova(f.larghezza, f.altezza, guadagno);
    // The encoders run with the threads a recording of as many tracks gives them.
    FormatoTraccia come_in_registrazione = f;
    come_in_registrazione.thread = fili_codificatore(f, codificatori, piattaforma::processori_disponibili());
    std::atomic<bool> basta{false};
    std::atomic<uint64_t> fotogrammi{0};
    std::vector<std::thread> fili;
    for (int i = 0; i < codificatori; ++i) {
        // Threads already started must still be joined, since destroying a joinable one terminates
        // the program; the rate then covers just those running.
        try {
            fili.emplace_back(codificatore, std::cref(come_in_registrazione), std::cref(immagine),
                              std::cref(basta), std::ref(fotogrammi));
        } catch (const std::system_error& ex) {
            std::printf("  encoder: cannot start a thread: %s\n", ex.what());
        }
    }
    const auto inizio = std::chrono::steady_clock::now();
    const auto fine = inizio + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(secondi));
    // In short slices, so that a cancel is seen at once.
    while (std::chrono::steady_clock::now() < fine && !(annulla && annulla->load()))
        attendi_fino(std::min(fine, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    basta = true;
    for (std::thread& t : fili) t.join();
    // Read after the joins, so frames finished after the stop count along with their time: 600
    // frames over 10 s give 60, summed across encoders.
    const double trascorsi = std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
    return trascorsi > 0 ? static_cast<double>(fotogrammi.load()) / trascorsi : 0;
}

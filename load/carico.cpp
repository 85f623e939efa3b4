/*
 * Samples CPU, GPU and memory load through the functions given in `sorgenti_`, and serves the
 * results as JSON. Each call of campiona replaces the current values and updates the sum, count
 * and maxima that azzera_carico resets for a recording. Either the object's own thread calls it
 * about every 500 ms, or the owner does. The mutex guards the published figures, while
 * `precedenti_` belongs to the sampling side alone.
 */
#include "load/carico.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "common/json.h"
#include "load/cpu.h"

namespace {

constexpr int fette_per_campione = 5;
constexpr auto fetta = std::chrono::milliseconds(100);
constexpr double gib = 1024.0 * 1024.0 * 1024.0;

}  // namespace

Carico::Carico(Sorgenti sorgenti, bool campiona_da_solo) : sorgenti_(std::move(sorgenti)) {
    // CPU load is worked out between two readings, so the first sample needs this starting point.
    // It must be taken before the thread starts, because `precedenti_` is not under the mutex.
    if (sorgenti_.tempi_cpu) sorgenti_.tempi_cpu(precedenti_);
    if (campiona_da_solo) filo_ = std::thread([this] { ciclo(); });
}

// The thread uses this object, so it has to be joined before the members go.
Carico::~Carico() { ferma_carico(); }

void Carico::ferma_carico() {
    fermare_.exchange(true);
    // A second call finds nothing to join, so an explicit stop followed by the destructor is fine.
    if (filo_.joinable()) filo_.join();
}

void Carico::ciclo() {
    // An exception leaving a thread's function would end the whole program; here it ends only the
    // sampling, and the last figures stay.
    try {
        while (!fermare_) {
            // Short slices on a steady deadline: a stop request is seen within
            // 100 ms without a wake-up event.
            for (int i = 0; i < fette_per_campione && !fermare_; ++i)
                std::this_thread::sleep_until(std::chrono::steady_clock::now() + fetta);
            campiona();
        }
    } catch (const std::exception& e) {
        std::printf("⚠ load monitor stopped: %s\n", e.what());
    }
}

void Carico::campiona() {
    double cpu = 0;
    piattaforma::TempiCpu adesso;
    if (sorgenti_.tempi_cpu && sorgenti_.tempi_cpu(adesso)) {
        cpu = carico_percento(precedenti_, adesso);
        precedenti_ = adesso;
    }
    piattaforma::StatoMemoria memoria;
    // A failed reading may have filled part of the structure, so it is replaced by the default
    // one.
    if (!sorgenti_.memoria || !sorgenti_.memoria(memoria)) memoria = piattaforma::StatoMemoria{};
    double gpu = -1.0;
    if (sorgenti_.gpu) {
        const std::optional<double> g = sorgenti_.gpu();
        // -1 stands for "no reading" and is kept apart from 0, an idle GPU. Readings above 100 are
        // capped.
        if (g) gpu = *g > 100.0 ? 100.0 : *g;
    }

    // The sources were read before locking, so a slow one does not hold up the JSON calls.
    std::lock_guard<std::mutex> l(blocco_);
    cpu_ = cpu;
    gpu_ = gpu;
    ram_ = memoria.carico;
    ram_gb_ = static_cast<double>(memoria.totale) / gib;
    // With 16 GiB in total and 10 available this gives 6.
    ram_usata_gb_ = static_cast<double>(memoria.totale - memoria.disponibile) / gib;
    cpu_somma_ += cpu_;
    ++campioni_;
    if (cpu_ > cpu_max_) cpu_max_ = cpu_;
    if (gpu_ > gpu_max_) gpu_max_ = gpu_;
    if (ram_ > ram_max_) ram_max_ = ram_;
}

void Carico::azzera_carico() {
    std::lock_guard<std::mutex> l(blocco_);
    cpu_somma_ = 0;
    cpu_max_ = 0;
    ram_max_ = 0;
    campioni_ = 0;
    // Back to "no reading", so a recording without GPU data reports -1. The current values are
    // left alone.
    gpu_max_ = -1.0;
}

std::string Carico::carico_attuale() {
    std::lock_guard<std::mutex> l(blocco_);
    return "{\"cpu\":" + numero_json(cpu_, 1) + ",\"gpu\":" + numero_json(gpu_, 1) +
           ",\"ram\":" + numero_json(ram_, 1) + ",\"ram_usata_gb\":" + numero_json(ram_usata_gb_, 1) +
           ",\"ram_gb\":" + numero_json(ram_gb_, 1) + "}";
}

std::string Carico::carico_registrazione() {
    std::lock_guard<std::mutex> l(blocco_);
    // Samples of 20, 40 and 60 give 40; with none yet, 0 avoids dividing by zero.
    const double media = campioni_ > 0 ? cpu_somma_ / static_cast<double>(campioni_) : 0.0;
    return "{\"cpu_media\":" + numero_json(media, 1) + ",\"cpu_max\":" + numero_json(cpu_max_, 1) +
           ",\"gpu_max\":" + numero_json(gpu_max_, 1) + ",\"ram_max\":" + numero_json(ram_max_, 1) +
           ",\"campioni\":" + std::to_string(campioni_) + "}";
}

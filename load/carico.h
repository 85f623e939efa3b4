// The load monitor of the interactive recorder: a thread samples processor,
// GPU and memory load twice a second for the whole run. The status document
// shows the last sample (`carico_attuale`); each recording started from the
// page resets the statistics at its start (`azzera_carico`) and writes their
// summary beside its tracks at its end (`carico_registrazione`, "carico.json").
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/carico_sistema.h"
#include "platform/tempi_cpu.h"

// Where the load monitor's readings come from: this machine's by default;
// tests give their own.
struct SorgentiCarico {
    std::function<bool(piattaforma::TempiCpu&)> tempi_cpu = piattaforma::leggi_tempi_cpu;
    std::function<bool(piattaforma::StatoMemoria&)> memoria = piattaforma::leggi_memoria;
    std::function<std::optional<double>()> gpu = piattaforma::utilizzo_gpu;
};

class Carico {
  public:
    using Sorgenti = SorgentiCarico;

    // Takes the baseline and starts sampling at once (a sample every 500 ms),
    // unless `campiona_da_solo` is false: then only `campiona` takes samples.
    explicit Carico(Sorgenti sorgenti = {}, bool campiona_da_solo = true);
    // `ferma_carico`.
    ~Carico();
    Carico(const Carico&) = delete;
    Carico& operator=(const Carico&) = delete;

    // Stops the sampling thread (one more sample, then it ends within about
    // 100 ms) and waits for it.
    void ferma_carico();
    // Starts the statistics of a recording; the last sample stays.
    void azzera_carico();
    // {"cpu":..,"gpu":..,"ram":..,"ram_usata_gb":..,"ram_gb":..}, one decimal.
    std::string carico_attuale();
    // {"cpu_media":..,"cpu_max":..,"gpu_max":..,"ram_max":..,"campioni":n}.
    std::string carico_registrazione();

    // One sample: processor since the previous one, memory, GPU.
    void campiona();

  private:
    void ciclo();

    Sorgenti sorgenti_;
    std::mutex blocco_;
    double cpu_ = 0;
    double gpu_ = -1.0;
    double ram_ = 0;
    double ram_usata_gb_ = 0;
    double ram_gb_ = 0;
    double cpu_somma_ = 0;
    double cpu_max_ = 0;
    double gpu_max_ = -1.0;
    double ram_max_ = 0;
    int64_t campioni_ = 0;
    piattaforma::TempiCpu precedenti_;  // sampling side only
    std::atomic<bool> fermare_{false};
    std::thread filo_;
};

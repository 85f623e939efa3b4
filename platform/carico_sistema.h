// The machine's memory and GPU load, read by the load monitor (load/) twice
// a second. The processor times are in platform/tempi_cpu.h.
#pragma once

#include <cstdint>
#include <optional>

namespace piattaforma {

struct StatoMemoria {
    double carico = 0;         // percent of physical memory in use
    uint64_t totale = 0;       // physical memory, bytes
    uint64_t disponibile = 0;  // physical memory still available, bytes
};

// False, with `m` zeroed, when the memory status cannot be read.
bool leggi_memoria(StatoMemoria& m);

// The GPU utilisation in percent (the busiest GPU, at most 100); nullopt
// when this machine exposes no utilisation counter.
std::optional<double> utilizzo_gpu();

}  // namespace piattaforma

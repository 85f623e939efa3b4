// The processor's cumulative times, for a load figure between two readings.
#pragma once

#include <cstdint>

namespace piattaforma {

struct TempiCpu {
    uint64_t inattivo = 0;
    uint64_t kernel = 0;  // includes the idle time, as the load formula expects
    uint64_t utente = 0;
};

// False when the times cannot be read.
bool leggi_tempi_cpu(TempiCpu& t);

}  // namespace piattaforma

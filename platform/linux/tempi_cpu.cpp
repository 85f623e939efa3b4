// The first line of /proc/stat holds every CPU's summed times in clock ticks:
// user nice system idle iowait irq softirq steal. Idle is idle + iowait (a
// processor waiting for the disk is free to encode); "kernel" is system + irq
// + softirq + steal plus the idle time; "user" is user + nice.
#include "platform/tempi_cpu.h"

#include <cstdio>

namespace piattaforma {

bool leggi_tempi_cpu(TempiCpu& t) {
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return false;
    unsigned long long v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const int letti = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                                  &v[3], &v[4], &v[5], &v[6], &v[7]);
    std::fclose(f);
    if (letti < 4) return false;
    t.inattivo = v[3] + v[4];
    t.kernel = v[2] + v[5] + v[6] + v[7] + t.inattivo;
    t.utente = v[0] + v[1];
    return true;
}

}  // namespace piattaforma

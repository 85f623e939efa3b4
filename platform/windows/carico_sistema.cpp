// Memory from GlobalMemoryStatusEx. The GPU's utilisation has no plain
// Windows call (it lives in the performance counters of the GPU engines),
// so it is reported as not available.
#include "platform/carico_sistema.h"

#include <windows.h>

namespace piattaforma {

bool leggi_memoria(StatoMemoria& m) {
    m = StatoMemoria{};
    MEMORYSTATUSEX s{};
    s.dwLength = sizeof s;
    if (!GlobalMemoryStatusEx(&s) || s.ullTotalPhys == 0) return false;
    m.totale = s.ullTotalPhys;
    m.disponibile = s.ullAvailPhys < s.ullTotalPhys ? s.ullAvailPhys : s.ullTotalPhys;
    m.carico = 100.0 * double(m.totale - m.disponibile) / double(m.totale);
    return true;
}

std::optional<double> utilizzo_gpu() { return std::nullopt; }

}  // namespace piattaforma

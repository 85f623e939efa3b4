// GetSystemTimes: idle, kernel (idle included) and user times of all
// processors together, in 100-ns units.
#include "platform/tempi_cpu.h"

#include <windows.h>

namespace piattaforma {

namespace {
uint64_t valore(const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; }
}  // namespace

bool leggi_tempi_cpu(TempiCpu& t) {
    FILETIME inattivo{}, kernel{}, utente{};
    if (!GetSystemTimes(&inattivo, &kernel, &utente)) return false;
    t.inattivo = valore(inattivo);
    t.kernel = valore(kernel);
    t.utente = valore(utente);
    return true;
}

}  // namespace piattaforma

#include "platform/pagine.h"

#include <malloc.h>
#include <sys/mman.h>

namespace piattaforma {

// MAP_POPULATE maps every page inside the one call: about a millisecond for
// a 4 MB picture where touching its pages one by one took 35 to 60 ms on a
// loaded virtual machine.
BloccoPagine::BloccoPagine(size_t byte) {
    if (byte == 0) return;
    void* p = mmap(nullptr, byte, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return;
    dati_ = static_cast<uint8_t*>(p);
    byte_ = byte;
}

void BloccoPagine::rilascia() {
    if (dati_) munmap(dati_, byte_);
    dati_ = nullptr;
    byte_ = 0;
}

// Setting both thresholds fixes them: glibc no longer moves them with the
// sizes freed. 32 MB is the largest mapping threshold glibc accepts; a
// second of DNxHD 185 is about 23 MB.
void memoria_da_riusare() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void restituisci_memoria() { malloc_trim(0); }

}  // namespace piattaforma

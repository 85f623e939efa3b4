#include "platform/pagine.h"

#include <windows.h>

namespace piattaforma {

// Committed pages become resident on first touch: every page is touched
// here, on the thread that asked, so the thread that later writes the
// picture does not pay for it.
BloccoPagine::BloccoPagine(size_t byte) {
    if (byte == 0) return;
    void* p = VirtualAlloc(nullptr, byte, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!p) return;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t pagina = info.dwPageSize > 0 ? info.dwPageSize : 4096;
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    for (size_t i = 0; i < byte; i += pagina) v[i] = 0;
    dati_ = static_cast<uint8_t*>(p);
    byte_ = byte;
}

void BloccoPagine::rilascia() {
    if (dati_) VirtualFree(dati_, 0, MEM_RELEASE);
    dati_ = nullptr;
    byte_ = 0;
}

// The Windows heap keeps freed blocks for reuse and hands the largest ones
// to VirtualAlloc itself: nothing to tune.
void memoria_da_riusare() {}

void restituisci_memoria() { HeapCompact(GetProcessHeap(), 0); }

}  // namespace piattaforma

// COM in the multithreaded apartment, which the DeckLink driver's objects
// need on the thread that uses them.
#include "platform/com.h"

#include <objbase.h>

namespace piattaforma {

namespace {
// Whether this thread's successful initialisation is still to be undone.
thread_local int aperture = 0;
}  // namespace

// S_FALSE (already initialised the same way) counts and must be undone too;
// a thread already in a single-threaded apartment cannot change it, and
// the driver then cannot be used from it.
bool inizializza_com() {
    const HRESULT r = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(r)) return false;
    ++aperture;
    return true;
}

void termina_com() {
    if (aperture <= 0) return;
    --aperture;
    CoUninitialize();
}

}  // namespace piattaforma

// Windows: ShellExecuteW with the "open" verb hands the address or file to
// the program the user chose for it (the default browser, the PDF viewer).
#include "platform/apri.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include "platform/windows/testo.h"

namespace piattaforma {

EsitoApertura apri_con_sistema(const std::string& bersaglio) {
    // The shell may use COM; a thread without it gets an apartment for the call.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto r = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", win::largo(bersaglio).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) CoUninitialize();
    if (r > 32) return EsitoApertura::aperto;
    // No window station to show anything in (a service, a locked-down session).
    if (!GetProcessWindowStation()) return EsitoApertura::senza_desktop;
    return EsitoApertura::fallito;
}

}  // namespace piattaforma

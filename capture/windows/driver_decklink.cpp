// The DeckLink driver's loader on Windows. Desktop Video registers its driver
// as an in-process COM server: the iterator and the API information are
// created with CoCreateInstance of their classes, and strings come back as
// BSTRs. The adapter itself (../driver_decklink.cpp) is the Linux one.
//
// The driver is an in-process server, and only that is asked for: a class
// whose DLL does not load then gives that load's error, not the "not
// registered" of a local server nobody offered.
//
// Apartments: the program's threads that talk to the capture card join the
// multithreaded apartment (piattaforma::inizializza_com in the modes that
// open the driver, piattaforma::ComSulThread on the page server's threads);
// the loader also holds the apartment open for as long as the driver is
// loaded (CoIncrementMTAUsage), so any other thread of ours that reaches the
// driver runs in it too, as COM allows. The driver's objects, registered for
// any apartment, are called directly without marshalling.
#include <windows.h>
// The interface and class identifiers are defined once, here.
#include <initguid.h>

#include "capture/decklink_sdk.h"
#include "capture/driver_decklink.h"

#include <cstdio>

std::string prendi_testo_decklink(TestoDeckLink testo) {
    std::string r;
    if (testo) {
        const int n = int(SysStringLen(testo));
        const int byte = n ? WideCharToMultiByte(CP_UTF8, 0, testo, n, nullptr, 0, nullptr, nullptr) : 0;
        if (byte > 0) {
            r.resize(size_t(byte));
            WideCharToMultiByte(CP_UTF8, 0, testo, n, r.data(), byte, nullptr, nullptr);
        }
        SysFreeString(testo);
    }
    return r;
}

namespace {

// "Class not registered (0x80040154)": the system's text for a COM result.
std::string testo_hresult(HRESULT r) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(r), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string testo;
    if (n && buffer) {
        const int byte = WideCharToMultiByte(CP_UTF8, 0, buffer, int(n), nullptr, 0, nullptr, nullptr);
        if (byte > 0) {
            testo.resize(size_t(byte));
            WideCharToMultiByte(CP_UTF8, 0, buffer, int(n), testo.data(), byte, nullptr, nullptr);
        }
    }
    if (buffer) LocalFree(buffer);
    while (!testo.empty() && (testo.back() == '\n' || testo.back() == '\r' || testo.back() == ' ' ||
                              testo.back() == '.'))
        testo.pop_back();
    char codice[16];
    std::snprintf(codice, sizeof codice, "0x%08lX", static_cast<unsigned long>(r));
    return testo.empty() ? std::string(codice) : testo + " (" + codice + ")";
}

class LibreriaWindows final : public CaricatoreDeckLink {
  public:
    LibreriaWindows() {
        if (FAILED(CoIncrementMTAUsage(&mta_))) mta_ = nullptr;
    }
    LibreriaWindows(const LibreriaWindows&) = delete;
    LibreriaWindows& operator=(const LibreriaWindows&) = delete;
    ~LibreriaWindows() override {
        if (mta_) CoDecrementMTAUsage(mta_);
    }
    IDeckLinkIterator* crea_iteratore() override {
        IDeckLinkIterator* it = nullptr;
        if (FAILED(CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, CLSCTX_INPROC_SERVER, IID_IDeckLinkIterator,
                                    reinterpret_cast<void**>(&it))))
            return nullptr;
        return it;
    }
    IDeckLinkAPIInformation* crea_info() override {
        IDeckLinkAPIInformation* i = nullptr;
        if (FAILED(CoCreateInstance(CLSID_CDeckLinkAPIInformation, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IDeckLinkAPIInformation, reinterpret_cast<void**>(&i))))
            return nullptr;
        return i;
    }

  private:
    CO_MTA_USAGE_COOKIE mta_ = nullptr;
};

}  // namespace

std::unique_ptr<DriverCattura> apri_driver_decklink(std::string& errore, const std::string&, bool* assente) {
    errore.clear();
    if (assente) *assente = false;
    auto lib = std::make_shared<LibreriaWindows>();
    // One iterator made and let go at once: the driver is there and starts.
    IDeckLinkIterator* prova = nullptr;
    const HRESULT r = CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, CLSCTX_INPROC_SERVER, IID_IDeckLinkIterator,
                                       reinterpret_cast<void**>(&prova));
    if (FAILED(r) || !prova) {
        // Only a class nobody registered means Desktop Video is not
        // installed; anything else is a driver that is there and fails (its
        // DLL missing or not loading, a refusal of its own).
        if (r == REGDB_E_CLASSNOTREG) {
            errore = "Desktop Video is not installed: the DeckLink iterator's class is not registered";
            if (assente) *assente = true;
        } else if (r == CO_E_NOTINITIALIZED) {
            errore = "COM is not initialised on this thread";
        } else {
            errore = "CoCreateInstance of the DeckLink iterator: " + testo_hresult(FAILED(r) ? r : E_POINTER);
        }
        return nullptr;
    }
    prova->Release();
    return driver_su_caricatore(std::move(lib));
}

// The fake DeckLink driver's own hooks (its scripted ports and its count of
// live objects), reached through a handle of the test's own so the counter
// outlives the adapter's handle. On Linux the fake is libDeckLinkAPI.so; on
// Windows it is the COM server DeckLinkFinto.dll beside the test programs'
// folder, which the test registers (in the test's own Wine prefix) before the adapter asks COM for the driver: COM then loads
// the same module, so the hooks and the adapter share one fake.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>

// The adapter's loader takes no library on Windows; this names the DLL.
inline std::string percorso_finto() {
    wchar_t b[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, b, MAX_PATH);
    std::wstring p(b, n);
    p = p.substr(0, p.find_last_of(L'\\'));      // tests
    p = p.substr(0, p.find_last_of(L'\\') + 1);  // the build
    p += L"decklink_finto\\DeckLinkFinto.dll";
    std::string r;
    for (wchar_t c : p) r += char(c);
    return r;
}
inline const std::string libreria_finta = percorso_finto();

struct Finto {
    HMODULE handle = LoadLibraryA(libreria_finta.c_str());
    void (*scenario)(const char*) = nullptr;
    int (*vivi)() = nullptr;
    Finto() {
        if (!handle) return;
        auto registra = reinterpret_cast<HRESULT(__stdcall*)()>(GetProcAddress(handle, "DllRegisterServer"));
        if (!registra || FAILED(registra())) return;
        scenario = reinterpret_cast<void (*)(const char*)>(GetProcAddress(handle, "decklink_finto_scenario"));
        vivi = reinterpret_cast<int (*)()>(GetProcAddress(handle, "decklink_finto_vivi"));
    }
    // The registration goes with the test: later programs in the same
    // prefix find no driver, as on a machine without Desktop Video.
    ~Finto() {
        if (scenario) scenario(nullptr);
        if (handle) {
            if (auto via = reinterpret_cast<HRESULT(__stdcall*)()>(GetProcAddress(handle, "DllUnregisterServer")))
                via();
            FreeLibrary(handle);
        }
    }
    Finto(const Finto&) = delete;
    Finto& operator=(const Finto&) = delete;
};
#else
#include <dlfcn.h>

inline const std::string libreria_finta = std::string(DECKLINK_FINTO_DIR) + "/libDeckLinkAPI.so";

struct Finto {
    void* handle = dlopen(libreria_finta.c_str(), RTLD_NOW | RTLD_LOCAL);
    void (*scenario)(const char*) = nullptr;
    int (*vivi)() = nullptr;
    Finto() {
        if (!handle) return;
        scenario = reinterpret_cast<void (*)(const char*)>(dlsym(handle, "decklink_finto_scenario"));
        vivi = reinterpret_cast<int (*)()>(dlsym(handle, "decklink_finto_vivi"));
    }
    ~Finto() {
        if (scenario) scenario(nullptr);
        if (handle) dlclose(handle);
    }
    Finto(const Finto&) = delete;
    Finto& operator=(const Finto&) = delete;
};
#endif

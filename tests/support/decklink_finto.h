// The fake DeckLink driver library's own hooks (its scripted ports and its
// count of live objects), reached through a handle of the test's own so the
// counter outlives the adapter's handle.
#pragma once

#include <dlfcn.h>

#include <string>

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

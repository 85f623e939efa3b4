// The DeckLink driver's loader on Linux: libDeckLinkAPI.so through dlopen and
// dlsym, so that a machine without Desktop Video gets a reason in a text (for
// the session log) instead of a failed link at start.
#include <dlfcn.h>

#include <cstdlib>

#include "capture/decklink_sdk.h"
#include "capture/driver_decklink.h"

std::string prendi_testo_decklink(TestoDeckLink testo) {
    std::string r = testo ? testo : "";
    std::free(const_cast<char*>(testo));
    return r;
}

namespace {

class LibreriaLinux final : public CaricatoreDeckLink {
  public:
    explicit LibreriaLinux(void* handle) : handle_(handle) {}
    LibreriaLinux(const LibreriaLinux&) = delete;
    LibreriaLinux& operator=(const LibreriaLinux&) = delete;
    ~LibreriaLinux() override { dlclose(handle_); }

    // The entry points carry the generation of their interfaces in their
    // names: _0004 gives an iterator whose devices answer the 11.x
    // interfaces, _0001 the API information.
    bool cerca(std::string& errore, const std::string& libreria) {
        iteratore_ =
            reinterpret_cast<IDeckLinkIterator* (*)()>(dlsym(handle_, "CreateDeckLinkIteratorInstance_0004"));
        info_ = reinterpret_cast<IDeckLinkAPIInformation* (*)()>(
            dlsym(handle_, "CreateDeckLinkAPIInformationInstance_0001"));
        if (!iteratore_) {
            errore = libreria +
                     ": no CreateDeckLinkIteratorInstance_0004 (driver too old or not a DeckLink library)";
            return false;
        }
        return true;
    }
    IDeckLinkIterator* crea_iteratore() override { return iteratore_(); }
    IDeckLinkAPIInformation* crea_info() override { return info_ ? info_() : nullptr; }

  private:
    void* handle_;
    IDeckLinkIterator* (*iteratore_)() = nullptr;
    IDeckLinkAPIInformation* (*info_)() = nullptr;
};

}  // namespace

std::unique_ptr<DriverCattura> apri_driver_decklink(std::string& errore, const std::string& libreria,
                                                    bool* assente) {
    errore.clear();
    if (assente) *assente = false;
    void* handle = dlopen(libreria.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        errore = e ? e : (libreria + ": cannot be loaded");
        // Only a library that is nowhere to be found is absent; one that is
        // found and cannot be loaded (wrong architecture, a missing
        // dependency, a damaged file) is a driver that fails.
        if (assente) *assente = errore.find("No such file or directory") != std::string::npos;
        return nullptr;
    }
    auto lib = std::make_shared<LibreriaLinux>(handle);
    if (!lib->cerca(errore, libreria)) return nullptr;
    return driver_su_caricatore(std::move(lib));
}

#include "capture/driver_decklink.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "DeckLinkAPI.h"

namespace {

// One owned COM reference.
template <class T>
class Rif {
  public:
    Rif() = default;
    explicit Rif(T* p) : p_(p) {}
    Rif(const Rif&) = delete;
    Rif& operator=(const Rif&) = delete;
    Rif(Rif&& a) noexcept : p_(std::exchange(a.p_, nullptr)) {}
    Rif& operator=(Rif&& a) noexcept {
        if (this != &a) {
            reset();
            p_ = std::exchange(a.p_, nullptr);
        }
        return *this;
    }
    ~Rif() { reset(); }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** out() {
        reset();
        return &p_;
    }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

CodiceScheda codice(HRESULT r) { return CodiceScheda(uint32_t(r)); }

// Copies a driver string and gives it back to the driver's allocator.
std::string prendi_testo(const char* s) {
    std::string r = s ? s : "";
    std::free(const_cast<char*>(s));
    return r;
}

// The loaded library: closed when the last object that came from it is gone.
struct Libreria {
    void* handle = nullptr;
    IDeckLinkIterator* (*crea_iteratore)() = nullptr;
    IDeckLinkAPIInformation* (*crea_info)() = nullptr;
    Libreria() = default;
    Libreria(const Libreria&) = delete;
    Libreria& operator=(const Libreria&) = delete;
    ~Libreria() {
        if (handle) dlclose(handle);
    }
};

class AttributiDeckLink final : public AttributiProfilo {
  public:
    explicit AttributiDeckLink(Rif<IDeckLinkProfileAttributes> a) : a_(std::move(a)) {}
    CodiceScheda GetInt(uint32_t id, int64_t& valore) override {
        return codice(a_->GetInt(BMDDeckLinkAttributeID(id), &valore));
    }
    CodiceScheda GetFlag(uint32_t id, bool& valore) override {
        return codice(a_->GetFlag(BMDDeckLinkAttributeID(id), &valore));
    }

  private:
    Rif<IDeckLinkProfileAttributes> a_;
};

class DispositivoDeckLink final : public Dispositivo {
  public:
    DispositivoDeckLink(std::shared_ptr<Libreria> lib, Rif<IDeckLink> d)
        : lib_(std::move(lib)), d_(std::move(d)) {
        Rif<IDeckLinkProfileAttributes> a;
        if (d_->QueryInterface(IID_IDeckLinkProfileAttributes, reinterpret_cast<void**>(a.out())) == S_OK &&
            a)
            attributi_ = std::make_unique<AttributiDeckLink>(std::move(a));
    }
    ~DispositivoDeckLink() override {
        // The interfaces go before the device, and all of them before the library.
        attributi_.reset();
        d_.reset();
    }
    CodiceScheda GetDisplayName(std::string& nome) override {
        const char* s = nullptr;
        const HRESULT r = d_->GetDisplayName(&s);
        nome = prendi_testo(s);
        return codice(r);
    }
    CodiceScheda GetModelName(std::string& nome) override {
        const char* s = nullptr;
        const HRESULT r = d_->GetModelName(&s);
        nome = prendi_testo(s);
        return codice(r);
    }
    AttributiProfilo* attributi() override { return attributi_.get(); }
    InputDispositivo* input() override { return nullptr; }

  private:
    std::shared_ptr<Libreria> lib_;
    Rif<IDeckLink> d_;
    std::unique_ptr<AttributiDeckLink> attributi_;
};

class IteratoreDeckLink final : public IteratoreDispositivi {
  public:
    IteratoreDeckLink(std::shared_ptr<Libreria> lib, Rif<IDeckLinkIterator> it)
        : lib_(std::move(lib)), it_(std::move(it)) {}
    ~IteratoreDeckLink() override { it_.reset(); }
    CodiceScheda Next(std::shared_ptr<Dispositivo>& dispositivo) override {
        dispositivo.reset();
        Rif<IDeckLink> d;
        const HRESULT r = it_->Next(d.out());
        if (r != S_OK) return codice(r);
        if (!d) return scheda_falso;
        dispositivo = std::make_shared<DispositivoDeckLink>(lib_, std::move(d));
        return scheda_ok;
    }

  private:
    std::shared_ptr<Libreria> lib_;
    Rif<IDeckLinkIterator> it_;
};

class InfoDeckLink final : public InfoApi {
  public:
    InfoDeckLink(std::shared_ptr<Libreria> lib, Rif<IDeckLinkAPIInformation> i)
        : lib_(std::move(lib)), i_(std::move(i)) {}
    ~InfoDeckLink() override { i_.reset(); }
    CodiceScheda GetString(uint32_t id, std::string& valore) override {
        const char* s = nullptr;
        const HRESULT r = i_->GetString(BMDDeckLinkAPIInformationID(id), &s);
        valore = prendi_testo(s);
        return codice(r);
    }

  private:
    std::shared_ptr<Libreria> lib_;
    Rif<IDeckLinkAPIInformation> i_;
};

class DriverDeckLink final : public DriverCattura {
  public:
    explicit DriverDeckLink(std::shared_ptr<Libreria> lib) : lib_(std::move(lib)) {}
    std::unique_ptr<IteratoreDispositivi> crea_iteratore() override {
        Rif<IDeckLinkIterator> it(lib_->crea_iteratore());
        if (!it) return nullptr;
        return std::make_unique<IteratoreDeckLink>(lib_, std::move(it));
    }
    std::unique_ptr<InfoApi> crea_info_api() override {
        if (!lib_->crea_info) return nullptr;
        Rif<IDeckLinkAPIInformation> i(lib_->crea_info());
        if (!i) return nullptr;
        return std::make_unique<InfoDeckLink>(lib_, std::move(i));
    }

  private:
    std::shared_ptr<Libreria> lib_;
};

}  // namespace

std::unique_ptr<DriverCattura> apri_driver_decklink(std::string& errore, const std::string& libreria) {
    errore.clear();
    auto lib = std::make_shared<Libreria>();
    lib->handle = dlopen(libreria.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle) {
        const char* e = dlerror();
        errore = e ? e : (libreria + ": cannot be loaded");
        return nullptr;
    }
    // The entry points carry the SDK's interface generation in their names;
    // a library without the iterator is one this build cannot talk to.
    lib->crea_iteratore =
        reinterpret_cast<IDeckLinkIterator* (*)()>(dlsym(lib->handle, "CreateDeckLinkIteratorInstance_0004"));
    lib->crea_info = reinterpret_cast<IDeckLinkAPIInformation* (*)()>(
        dlsym(lib->handle, "CreateDeckLinkAPIInformationInstance_0001"));
    if (!lib->crea_iteratore) {
        errore =
            libreria + ": no CreateDeckLinkIteratorInstance_0004 (driver too old or not a DeckLink library)";
        return nullptr;
    }
    return std::make_unique<DriverDeckLink>(std::move(lib));
}

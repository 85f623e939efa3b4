// A stand-in for libDeckLinkAPI.so: a small shared library with the same
// entry points, whose ports are scripted by the test, so the DeckLink adapter
// runs every line on a machine without a card. It counts the objects it has
// handed out and not yet seen released, so a test can check that the adapter
// gives back every reference.
//
// The script is a text of ports separated by ';', each
//   name|model|vios|vicn|dbus|infd|attributes
// with vios/vicn/dbus integers, infd "1", "0" or "x" (the query fails) and
// attributes "0" for a device without the attributes interface. It is set by
// decklink_finto_scenario(), or read from DECKLINK_FINTO when that is unset.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "DeckLinkAPI.h"

namespace {

std::atomic<int> vivi{0};

struct PortaFinta {
    std::string nome, modello;
    int64_t vios = 1, vicn = 1, dbus = 0;
    std::string infd = "1";
    bool attributi = true;
};

std::mutex guardia;
std::string scenario_impostato;
bool impostato = false;

std::vector<std::string> dividi(const std::string& s, char sep) {
    std::vector<std::string> r;
    std::stringstream in(s);
    std::string parte;
    while (std::getline(in, parte, sep)) r.push_back(parte);
    return r;
}

std::vector<PortaFinta> porte_scenario() {
    std::string testo;
    {
        std::lock_guard<std::mutex> l(guardia);
        if (impostato) {
            testo = scenario_impostato;
        } else if (const char* e = std::getenv("DECKLINK_FINTO")) {
            testo = e;
        } else {
            testo = "Fake Card (1)|Fake Card|1|1|1885561632|1|1;Fake Card (2)|Fake Card|2|0|1885561632|0|1";
        }
    }
    std::vector<PortaFinta> porte;
    for (const std::string& p : dividi(testo, ';')) {
        const std::vector<std::string> c = dividi(p, '|');
        if (c.size() < 7) continue;
        PortaFinta f;
        f.nome = c[0];
        f.modello = c[1];
        f.vios = std::atoll(c[2].c_str());
        f.vicn = std::atoll(c[3].c_str());
        f.dbus = std::atoll(c[4].c_str());
        f.infd = c[5];
        f.attributi = c[6] != "0";
        porte.push_back(f);
    }
    return porte;
}

bool stesso(REFIID a, REFIID b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reference counting shared by every fake object.
template <class I>
class Oggetto : public I {
  public:
    Oggetto() { ++vivi; }
    virtual ~Oggetto() { --vivi; }
    ULONG AddRef() override { return ++rif_; }
    ULONG Release() override {
        const ULONG r = --rif_;
        if (r == 0) delete this;
        return r;
    }
    HRESULT QueryInterface(REFIID, LPVOID* ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

  private:
    std::atomic<ULONG> rif_{1};
};

char* copia(const std::string& s) { return strdup(s.c_str()); }

class Attributi final : public Oggetto<IDeckLinkProfileAttributes> {
  public:
    explicit Attributi(const PortaFinta& p) : p_(p) {}
    HRESULT GetFlag(BMDDeckLinkAttributeID id, bool* v) override {
        if (id != BMDDeckLinkSupportsInputFormatDetection) return E_INVALIDARG;
        if (p_.infd == "x") return E_FAIL;
        *v = p_.infd == "1";
        return S_OK;
    }
    HRESULT GetInt(BMDDeckLinkAttributeID id, int64_t* v) override {
        switch (id) {
            case BMDDeckLinkVideoIOSupport:
                *v = p_.vios;
                return S_OK;
            case BMDDeckLinkVideoInputConnections:
                *v = p_.vicn;
                return S_OK;
            case BMDDeckLinkDeviceInterface:
                *v = p_.dbus;
                return S_OK;
            case BMDDeckLinkMaximumAudioChannels:
                *v = 16;
                return S_OK;
            default:
                return E_INVALIDARG;
        }
    }
    HRESULT GetFloat(BMDDeckLinkAttributeID, double*) override { return E_INVALIDARG; }
    HRESULT GetString(BMDDeckLinkAttributeID, const char**) override { return E_INVALIDARG; }

  private:
    PortaFinta p_;
};

class Dispositivo final : public Oggetto<IDeckLink> {
  public:
    explicit Dispositivo(const PortaFinta& p) : p_(p) {}
    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        *ppv = nullptr;
        if (stesso(iid, IID_IDeckLinkProfileAttributes) && p_.attributi) {
            *ppv = static_cast<IDeckLinkProfileAttributes*>(new Attributi(p_));
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    HRESULT GetModelName(const char** s) override {
        *s = copia(p_.modello);
        return S_OK;
    }
    HRESULT GetDisplayName(const char** s) override {
        *s = copia(p_.nome);
        return S_OK;
    }

  private:
    PortaFinta p_;
};

class Iteratore final : public Oggetto<IDeckLinkIterator> {
  public:
    Iteratore() : porte_(porte_scenario()) {}
    HRESULT Next(IDeckLink** d) override {
        if (i_ >= porte_.size()) {
            *d = nullptr;
            return S_FALSE;
        }
        *d = new Dispositivo(porte_[i_++]);
        return S_OK;
    }

  private:
    std::vector<PortaFinta> porte_;
    size_t i_ = 0;
};

class Informazioni final : public Oggetto<IDeckLinkAPIInformation> {
  public:
    HRESULT GetFlag(BMDDeckLinkAPIInformationID, bool*) override { return E_INVALIDARG; }
    HRESULT GetInt(BMDDeckLinkAPIInformationID, int64_t*) override { return E_INVALIDARG; }
    HRESULT GetFloat(BMDDeckLinkAPIInformationID, double*) override { return E_INVALIDARG; }
    HRESULT GetString(BMDDeckLinkAPIInformationID id, const char** s) override {
        if (id != BMDDeckLinkAPIVersion) return E_INVALIDARG;
        *s = copia("11.6 (fake)");
        return S_OK;
    }
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) IDeckLinkIterator* CreateDeckLinkIteratorInstance_0004() {
    return new Iteratore;
}
__attribute__((visibility("default"))) IDeckLinkAPIInformation* CreateDeckLinkAPIInformationInstance_0001() {
    return new Informazioni;
}
// The test's hooks.
__attribute__((visibility("default"))) void decklink_finto_scenario(const char* testo) {
    std::lock_guard<std::mutex> l(guardia);
    impostato = testo != nullptr;
    scenario_impostato = testo ? testo : "";
}
__attribute__((visibility("default"))) int decklink_finto_vivi() { return vivi.load(); }
}

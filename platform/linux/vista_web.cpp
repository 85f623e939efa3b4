// The window on Linux, loaded on demand: the WebKitGTK web view lives in
// pelagora-finestra.so beside the program, and only that module links
// WebKitGTK. Where the module or WebKitGTK itself is missing, loading fails
// here, the window reports why and the page opens in the web browser; the
// program and every console mode run the same.
#include <dlfcn.h>

#include "common/cartelle.h"
#include "platform/linux/vista_web_modulo.h"
#include "platform/sistema.h"
#include "platform/vista_web.h"

namespace piattaforma {

namespace {

constexpr const char* nome_modulo = "pelagora-finestra.so";

struct Caricamento {
    const ModuloVistaWeb* modulo = nullptr;
    std::string errore;
};

// Loaded once and kept: GTK and WebKitGTK cannot be unloaded safely.
const Caricamento& caricamento() {
    static const Caricamento c = [] {
        Caricamento r;
        const std::filesystem::path percorso = cartella_programma() / nome_modulo;
        std::error_code ec;
        if (!std::filesystem::exists(percorso, ec)) {
            r.errore = std::string("this build has no web view (") + nome_modulo + " is not beside the program)";
            return r;
        }
        void* h = dlopen(percorso.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* perche = dlerror();
            r.errore = std::string("WebKitGTK 4.1 cannot be loaded (") + (perche ? perche : "unknown error") + ")";
            return r;
        }
        auto funzione = reinterpret_cast<FunzioneModuloVistaWeb>(dlsym(h, "pelagora_vista_web"));
        const ModuloVistaWeb* m = funzione ? funzione() : nullptr;
        if (!m || m->versione != versione_modulo_vista_web) {
            r.errore = std::string(nome_modulo) + " comes from another build of the program";
            dlclose(h);
            return r;
        }
        r.modulo = m;
        return r;
    }();
    return c;
}

}  // namespace

bool vista_web_caricabile() { return caricamento().modulo != nullptr; }

std::string descrivi_vista_web() {
    const Caricamento& c = caricamento();
    return c.modulo ? std::string("WebKitGTK ") + c.modulo->webkit : c.errore;
}

// The module says the same when it finds no display.
bool vista_web_mostrabile(std::string& perche) {
    const Caricamento& c = caricamento();
    if (!c.modulo) {
        perche = c.errore;
        return false;
    }
    if (variabile_ambiente("DISPLAY").empty() && variabile_ambiente("WAYLAND_DISPLAY").empty()) {
        perche = "no display (DISPLAY is not set)";
        return false;
    }
    return true;
}

EsitoVistaWeb esegui_vista_web(const ParametriVistaWeb& p, ComandoVistaWeb& comando, std::string& errore) {
    const Caricamento& c = caricamento();
    if (!c.modulo) {
        errore = c.errore;
        return EsitoVistaWeb::fallita;
    }
    return c.modulo->esegui(p, comando, errore);
}

bool mostra_avviso(const std::string& titolo, const std::string& testo) {
    const Caricamento& c = caricamento();
    return c.modulo && c.modulo->avviso(titolo, testo);
}

}  // namespace piattaforma

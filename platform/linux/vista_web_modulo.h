// What the window's module (pelagora-finestra.so, the WebKitGTK web view)
// hands the program that loads it. Module and program come from the same
// build; the version number refuses a module left over from another one.
#pragma once

#include <string>

#include "platform/vista_web.h"

namespace piattaforma {

// Raised whenever ParametriVistaWeb, ComandoVistaWeb or this record change.
constexpr int versione_modulo_vista_web = 1;

struct ModuloVistaWeb {
    int versione;
    const char* webkit;  // the WebKitGTK version the module runs with, "2.46.5"
    EsitoVistaWeb (*esegui)(const ParametriVistaWeb&, ComandoVistaWeb&, std::string&);
    bool (*avviso)(const std::string&, const std::string&);
};

}  // namespace piattaforma

// The module's one exported symbol, "pelagora_vista_web", is a function of
// this type.
using FunzioneModuloVistaWeb = const piattaforma::ModuloVistaWeb* (*)();

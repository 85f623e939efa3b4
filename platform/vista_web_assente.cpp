// The stand-in of builds without a web view: nothing can be shown, so the
// caller always falls back to the web browser and the console.
#include "platform/vista_web.h"

namespace piattaforma {

bool vista_web_caricabile() { return false; }

EsitoVistaWeb esegui_vista_web(const ParametriVistaWeb&, ComandoVistaWeb&, std::string& errore) {
    errore = "this build has no web view (WebKitGTK)";
    return EsitoVistaWeb::fallita;
}

bool mostra_avviso(const std::string&, const std::string&) { return false; }

}  // namespace piattaforma

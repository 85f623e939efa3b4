// The stand-in of builds without a web view: nothing can be shown, so the
// caller always falls back to the web browser and the console.
#include "platform/vista_web.h"

namespace piattaforma {

bool vista_web_caricabile() { return false; }

std::string descrivi_vista_web() {
#ifdef _WIN32
    return "this build has no web view (WebView2)";
#else
    return "this build has no web view (WebKitGTK)";
#endif
}

bool vista_web_mostrabile(std::string& perche) {
    perche = descrivi_vista_web();
    return false;
}

EsitoVistaWeb esegui_vista_web(const ParametriVistaWeb&, ComandoVistaWeb&, std::string& errore) {
    errore = descrivi_vista_web();
    return EsitoVistaWeb::fallita;
}

bool mostra_avviso(const std::string&, const std::string&) { return false; }

}  // namespace piattaforma

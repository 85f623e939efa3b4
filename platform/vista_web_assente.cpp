// The stand-in of builds without a web view: nothing can be shown, so the
// caller always falls back to the web browser and the console.
#include "platform/vista_web.h"

namespace piattaforma {

bool vista_web_caricabile() { return false; }

EsitoVistaWeb esegui_vista_web(const ParametriVistaWeb&, ComandoVistaWeb&, std::string& errore) {
#ifdef _WIN32
    errore = "this build has no web view (WebView2)";
#else
    errore = "this build has no web view (WebKitGTK)";
#endif
    return EsitoVistaWeb::fallita;
}

bool mostra_avviso(const std::string&, const std::string&) { return false; }

}  // namespace piattaforma

// Handing a web address or a document to the desktop, which opens it with the
// program the user chose for it (the browser for a page, a viewer for a PDF).
#pragma once

#include <string>

namespace piattaforma {

enum class EsitoApertura {
    aperto,         // the desktop took it
    senza_desktop,  // no desktop session to show it in, or no opener installed
    fallito,        // the desktop has no program for it, or the opener failed
};

// Asks the desktop to open the address or file. Returns within a few seconds;
// the program that shows it runs on by itself.
EsitoApertura apri_con_sistema(const std::string& bersaglio);

}  // namespace piattaforma

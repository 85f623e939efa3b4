/*
 * Runs the web view on one thread, from start to join, and falls back to the web browser when that
 * thread or the view fails. The caller's thread starts it and can ask it to end through the shared
 * close command. The view's outcome comes back as an atomic flag and console lines.
 */
#include "window/finestra.h"

#include <cstdio>
#include <system_error>

#include "platform/apri.h"

namespace {

// The desktop's opener waits a little for the browser; the window's loop
// must not, so links leave on a thread of their own.
void apri_nel_browser(const std::string& indirizzo) {
    try {
        // The address is captured by copy because the detached thread can outlive the caller's
        // string.
        std::thread([indirizzo] { piattaforma::apri_con_sistema(indirizzo); }).detach();
    } catch (const std::system_error&) {
        std::printf("⚠ window: %s could not be opened in the web browser\n", indirizzo.c_str());
    }
}

}  // namespace

Finestra::~Finestra() {
    // The close request comes before the join, which would otherwise wait until the operator
    // closed the window.
    comando_.chiudi_ora();
    if (filo_.joinable()) filo_.join();
}

void Finestra::apri_finestra(const std::string& indirizzo, const std::filesystem::path& cartella_dati,
                             std::function<std::string()> chiusura) {
    // The thread stays joinable after its window has closed, so a second call does nothing even
    // then. After a failed start it is not joinable, and another call tries again.
    if (filo_.joinable()) return;
    // Stored before the thread starts, because lavora reads it without a lock.
    chiusura_ = std::move(chiusura);
    try {
        filo_ = std::thread(&Finestra::lavora, this, indirizzo, cartella_dati);
    } catch (const std::system_error&) {
        std::printf("⚠ window: no thread for it, opening the web browser\n");
        if (piattaforma::apri_con_sistema(indirizzo) == piattaforma::EsitoApertura::fallito)
            std::printf("⚠ the web browser could not be opened: open %s in it\n", indirizzo.c_str());
    }
}

void Finestra::chiudi_finestra() { comando_.chiudi_ora(); }

void Finestra::lavora(std::string indirizzo, std::filesystem::path cartella_dati) {
    piattaforma::ParametriVistaWeb p;
    p.indirizzo = indirizzo;
    p.cartella_dati = std::move(cartella_dati);
    p.titolo = "Pelagora";
    p.chiusura = chiusura_;
    p.apri_esterno = apri_nel_browser;
    p.avviso = [](const std::string& riga) {
        std::printf("⚠ window: %s\n", riga.c_str());
        std::fflush(stdout);
    };
    std::string errore;
    switch (piattaforma::esegui_vista_web(p, comando_, errore)) {
        case piattaforma::EsitoVistaWeb::chiusa_dall_operatore:
            // Set for this outcome alone: after a failure or a close by the program, chiusa()
            // stays false.
            chiusa_ = true;
            break;
        case piattaforma::EsitoVistaWeb::chiusa_dal_programma:
            break;
        case piattaforma::EsitoVistaWeb::fallita:
            // The host goes on serving: the page works the same in the browser.
            std::printf("⚠ window: %s, opening the web browser\n", errore.c_str());
            if (piattaforma::apri_con_sistema(indirizzo) == piattaforma::EsitoApertura::fallito)
                std::printf("⚠ the web browser could not be opened: open %s in it\n", indirizzo.c_str());
            break;
    }
    std::fflush(stdout);
}

bool finestra_disponibile() { return piattaforma::vista_web_caricabile(); }

std::string riga_apertura(bool finestra_chiesta, bool browser_chiesto) {
    // A requested window takes precedence over browser_chiesto, which is read only without one.
    if (finestra_chiesta) {
        std::string perche;
        return piattaforma::vista_web_mostrabile(perche)
                   ? "Pelagora: the page opens in its own window (" + piattaforma::descrivi_vista_web() + ")"
                   : "Pelagora: the page opens in the web browser: " + perche;
    }
    return browser_chiesto ? "Pelagora: the page opens in the web browser (--browser)"
                           : "Pelagora: the page is served without being shown (--senza-browser)";
}

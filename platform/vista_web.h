// The desktop window that shows a web page: a top-level window holding an
// embedded web view, run on a thread of the caller's choosing with its own
// event loop, and a plain warning box. On Linux the web view is WebKitGTK in
// a GTK window, in a module the program loads on demand: where the module or
// WebKitGTK is missing the window never starts (the caller then falls back to
// the web browser). A build without a web view has a stand-in that never
// starts either.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace piattaforma {

// True when this build has the web view and its library can be loaded here.
bool vista_web_caricabile();

// What the window runs with ("WebKitGTK 2.46.5"), or why it cannot be shown
// here ("WebKitGTK 4.1 cannot be loaded (...)").
std::string descrivi_vista_web();

// Whether the window can be shown now: the web view loads and there is a
// display to show it on. Otherwise false, with the reason in `perche`.
bool vista_web_mostrabile(std::string& perche);

// How other threads reach a running window: thread-safe, and a close asked
// before the window exists stops it from ever showing.
class ComandoVistaWeb {
  public:
    // Closes the window at once, without the guard.
    void chiudi_ora();

    // For the window's thread: installs (or, with an empty function, removes)
    // the way to post the close to its loop; false when a close was already
    // asked, so the window must not show.
    bool collega(std::function<void()> posta);

  private:
    std::mutex m_;
    bool chiudere_ = false;
    std::function<void()> posta_;
};

struct ParametriVistaWeb {
    std::string indirizzo;                // the page shown
    std::filesystem::path cartella_dati;  // the web view's own data and cache
    std::string titolo;                   // the window's title while the page has none
    // Called on the window's thread when the operator asks to close: the
    // reason not to, or empty text.
    std::function<std::string()> chiusura;
    // A link or script asked for a new window: its address (called on the
    // window's thread; must not block).
    std::function<void(const std::string&)> apri_esterno;
    // A line for the console (called on the window's thread).
    std::function<void(const std::string&)> avviso;
};

enum class EsitoVistaWeb {
    chiusa_dall_operatore,  // the operator closed it and the guard let it go
    chiusa_dal_programma,   // chiudi_ora
    fallita,                // no display, no web view: `errore` says which
};

// Shows the window and runs its loop on the calling thread until it closes.
EsitoVistaWeb esegui_vista_web(const ParametriVistaWeb& p, ComandoVistaWeb& comando, std::string& errore);

// Shows a warning box and waits until the operator dismisses it; false,
// showing nothing, when there is no display or no toolkit to show it with.
// Not while a window of esegui_vista_web runs in this process.
bool mostra_avviso(const std::string& titolo, const std::string& testo);

}  // namespace piattaforma

// The recorder's own window: the page in an embedded web view, on a thread
// of its own with its own event loop, so that neither a busy page nor the
// window's dialogs ever hold up the host. Operators keep it open for a whole
// event; unlike a browser tab it refuses to close while the host's guard
// gives a reason (a recording runs), and says why. When it cannot be shown
// (no display, no web view in this build or on this machine) it says so on
// the console and opens the page in the web browser; the host serves on.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/vista_web.h"

class Finestra {
  public:
    Finestra() = default;
    // Closes the window when it is open and waits for its thread.
    ~Finestra();
    Finestra(const Finestra&) = delete;
    Finestra& operator=(const Finestra&) = delete;

    // Starts the window's thread with the page address, the web view's data
    // folder and the close guard (called on the window's thread: the reason
    // not to close, or empty text). Once only.
    void apri_finestra(const std::string& indirizzo, const std::filesystem::path& cartella_dati,
                       std::function<std::string()> chiusura);
    // The operator closed the window (the guard let it go).
    bool chiusa() const { return chiusa_.load(); }
    // Closes the window without the guard; it may still be closing on return.
    void chiudi_finestra();

  private:
    void lavora(std::string indirizzo, std::filesystem::path cartella_dati);

    std::thread filo_;
    std::atomic<bool> chiusa_{false};
    piattaforma::ComandoVistaWeb comando_;
    std::function<std::string()> chiusura_;
};

// Whether the window can be shown on this machine: this build has the web
// view and its library loads. The system check reports it as a prerequisite.
bool finestra_disponibile();

// The interactive recorder's first line: where its page will show, and with
// what ("Pelagora: the page opens in its own window (WebKitGTK 2.46.5)"), or
// why the web browser instead.
std::string riga_apertura(bool finestra_chiesta, bool browser_chiesto);

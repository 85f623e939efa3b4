// Windows: the console's control events take the place of signals. Ctrl-C
// and Ctrl-Break are the operator's interruption; closing the console window,
// logging off or shutting down is the console going away. For those three
// Windows ends the process as soon as the handler returns, so the handler
// waits (within the system's five seconds) for the program to finish its
// files and exit by itself.
#include "platform/arresto.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <csignal>

namespace piattaforma {

namespace {

std::atomic<std::atomic<int>*> bersaglio{nullptr};

BOOL WINAPI gestore(DWORD evento) {
    std::atomic<int>* r = bersaglio.load();
    if (!r) return FALSE;
    switch (evento) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            r->store(interruzione);
            return TRUE;
        case CTRL_CLOSE_EVENT:
            r->store(console_persa);
            break;
        default:  // CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT
            r->store(terminazione);
            break;
    }
    Sleep(4500);
    return TRUE;
}

// SIGTERM reaches a Windows program only from raise(); it is honoured all the same.
void gestore_segnale(int) {
    std::atomic<int>* r = bersaglio.load();
    if (r) r->store(terminazione);
    std::signal(SIGTERM, gestore_segnale);
}

}  // namespace

// A program started without a console, or with a standard handle closed,
// has descriptors 0-2 unassigned: they get the NUL device.
void descrittori_standard_validi() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2) continue;
        const int nullo = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (nullo >= 0 && nullo != fd) {
            _dup2(nullo, fd);
            _close(nullo);
        }
    }
}

// Windows has no SIGPIPE: a write to a closed pipe already fails with an
// error. A write the C runtime finds invalid must not end the process either.
void ignora_uscite_chiuse() {
    _set_invalid_parameter_handler([](const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {});
}

IntercettaArresto::IntercettaArresto(std::atomic<int>& richiesta) {
    bersaglio.store(&richiesta);
    SetConsoleCtrlHandler(gestore, TRUE);
    std::signal(SIGTERM, gestore_segnale);
}

IntercettaArresto::~IntercettaArresto() {
    SetConsoleCtrlHandler(gestore, FALSE);
    std::signal(SIGTERM, SIG_DFL);
    bersaglio.store(nullptr);
}

const char* nome_richiesta(int richiesta) {
    switch (richiesta) {
        case interruzione:
            return "Ctrl-C";
        case terminazione:
            return "termination request";
        case console_persa:
            return "console closed";
        default:
            return "stop request";
    }
}

}  // namespace piattaforma

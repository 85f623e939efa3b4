#include "app/modi.h"

#include <cstdio>

namespace {

// A mode whose subsystem is not part of this build says so instead of
// pretending to run.
int non_disponibile(const char* modo) {
    std::printf("the %s mode is not available in this build\n", modo);
    return 1;
}

}  // namespace

int modo_interattivo(bool, Apertura) { return non_disponibile("interactive"); }

int esegui_modo_console(const Opzioni& o, const FormatoTraccia&) {
    switch (scegli_modo(o)) {
    case ModoConsole::ripara: return non_disponibile("repair");
    case ModoConsole::controlli: return non_disponibile("checks");
    case ModoConsole::anteprima: return non_disponibile("preview");
    case ModoConsole::elenco: return non_disponibile("listing");
    case ModoConsole::manca_cartella:
    case ModoConsole::registrazione: return non_disponibile("recording");
    }
    return 1;
}

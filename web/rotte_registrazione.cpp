// "/rec" and "/stop": the work is in web/registrazione_pagina.cpp.
#include "web/registrazione_pagina.h"
#include "web/rotte.h"

bool rotte_registrazione(StatoInterfaccia& s, Richiesta& r) {
    if (r.percorso == "/rec") {
        r.corpo = avvia_da_pagina(s, r.query, r.rifiuto);
        return true;
    }
    if (r.percorso == "/stop") {
        r.corpo = ferma_da_pagina(s, r.rifiuto);
        return true;
    }
    return false;
}

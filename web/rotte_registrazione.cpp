// "/rec", "/stop" and "/ripara": the work is in web/registrazione_pagina.cpp
// and web/riparazioni.cpp.
#include "web/parametri.h"
#include "web/registrazione_pagina.h"
#include "web/riparazioni.h"
#include "web/rotte.h"

// Matches the path exactly and passes r.rifiuto to the called function along with its inputs; true
// means the path was handled here, even if the work was refused.
bool rotte_registrazione(StatoInterfaccia& s, Richiesta& r) {
    if (r.percorso == "/rec") {
        r.corpo = avvia_da_pagina(s, r.query, r.rifiuto);
        return true;
    }
    if (r.percorso == "/stop") {
        r.corpo = ferma_da_pagina(s, r.rifiuto);
        return true;
    }
    if (r.percorso == "/ripara") {
        r.corpo = ripara_da_pagina(s, parametro(r.query, "cartella"), r.rifiuto);
        return true;
    }
    // Nothing in r has been touched on this path.
    return false;
}

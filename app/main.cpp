#include <cstdio>
#include <string>
#include <vector>

#include "app/modi.h"
#include "app/opzioni.h"
#include "app/registro_sessione.h"
#include "platform/arresto.h"
#include "platform/pagine.h"
#include "platform/percorsi.h"
#include "platform/sistema.h"

int main(int argc, char** argv) {
    // Before anything opens a file: a closed standard output would otherwise
    // be taken by the session log's file or pipe, which would then feed itself.
    piattaforma::descrittori_standard_validi();
    // A console that goes away (a closed pipe, a lost terminal) only stops
    // the copying to it; the run and its log go on.
    piattaforma::ignora_uscite_chiuse();
    piattaforma::console_utf8();
    piattaforma::python_in_utf8();
    piattaforma::memoria_da_riusare();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::vector<std::string> argomenti = piattaforma::argomenti_programma(argc, argv);
    // The usage and the version are all that is asked: no session to log.
    std::string informazioni;
    if (opzione_informativa(argomenti, informazioni)) {
        std::fputs(informazioni.c_str(), stdout);
        return 0;
    }
    avvia_registro();
    bool controllo = false;
    Apertura apertura = Apertura::finestra;
    if (solo_opzioni_interattive(argomenti, controllo, apertura))
        return modo_interattivo(controllo, apertura);

    Opzioni o;
    FormatoTraccia formato;
    std::string messaggi;
    const int codice = leggi_opzioni(argomenti, o, formato, messaggi);
    std::fputs(messaggi.c_str(), stdout);
    if (codice != 0) return codice;
    return esegui_modo_console(o, formato);
}

#include "devices/registro_atem.h"
#include "platform/percorsi.h"

#include <string>

bool avvia_registro_atem(const std::string& indirizzo, const std::filesystem::path& cartella,
                         ProcessoScript& processo, std::string& errore,
                         const std::filesystem::path& programma, int prima_ms) {
    const std::string nome = "registro_atem.py";
    std::error_code ec;
    if (!std::filesystem::exists(programma / "script" / piattaforma::percorso_utf8(nome), ec)) {
        // Python would only say "can't open file" on the console and end.
        errore = "ATEM log: " + nome + " not found in the script folder";
        return false;
    }
    const std::vector<std::string> argomenti = {"--ip", indirizzo, "--uscita",
                                                piattaforma::utf8(cartella / "atem.jsonl")};
    if (!avvia_script_sfondo(nome, argomenti, processo, errore, programma)) {
        // The script's own errors begin with its name; this log calls itself "ATEM log".
        errore = "ATEM log" + errore.substr(nome.size());
        return false;
    }
    // A log that dies at once (bad arguments, a broken interpreter, a crash
    // on import) did not start: the operator must hear it now, not find an
    // empty folder after the show.
    if (processo.processo.attendi(prima_ms)) {
        errore = "ATEM log: the script ended at once (exit code " +
                 std::to_string(processo.processo.codice_uscita()) + ")";
        processo.ferma();
        return false;
    }
    return true;
}

void ferma_registro_atem(ProcessoScript& processo) { processo.ferma(); }

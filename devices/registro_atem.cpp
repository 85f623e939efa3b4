#include "devices/registro_atem.h"

bool avvia_registro_atem(const std::string& indirizzo, const std::filesystem::path& cartella,
                         ProcessoScript& processo, std::string& errore,
                         const std::filesystem::path& programma) {
    const std::string nome = "registro_atem.py";
    const std::vector<std::string> argomenti = {"--ip", indirizzo, "--uscita",
                                                (cartella / "atem.jsonl").string()};
    if (avvia_script_sfondo(nome, argomenti, processo, errore, programma)) return true;
    // The script's own errors begin with its name; this log calls itself "ATEM log".
    errore = "ATEM log" + errore.substr(nome.size());
    return false;
}

void ferma_registro_atem(ProcessoScript& processo) { processo.ferma(); }

/*
 * Both lookups first find a quoted key in the text and pass valore_json the text from that key on,
 * so the member is sought from that entry rather than from the start of the document. A missing
 * entry gives 0 or empty text.
 */
#include "devices/mappa_ingressi.h"

#include <cstdlib>

#include "common/json.h"

int aux_di(const std::string& mappa, const std::string& ingresso) {
    const size_t p = mappa.find("\"" + ingresso + "\"");
    if (p == std::string::npos) return 0;
    return static_cast<int>(std::atol(valore_json(mappa.substr(p), "aux").c_str()));
}

void sorgente_di_aux(const std::string& nomi, int aux, int& sorgente, std::string& nome) {
    sorgente = 0;
    nome.clear();
    const size_t inizio = nomi.find("\"aux\"");
    if (inizio == std::string::npos || aux < 1) return;
    // The search stops where "nomi" begins, because a numeric key there could be mistaken for an
    // aux entry.
    const size_t fine = nomi.find("\"nomi\"", inizio);
    const std::string tratto =
        nomi.substr(inizio, fine == std::string::npos ? std::string::npos : fine - inizio);
    // The key with its closing quote and colon, so that aux 1 never matches "10".
    const size_t voce = tratto.find("\"" + std::to_string(aux) + "\":");
    if (voce == std::string::npos) return;
    const std::string resto = tratto.substr(voce);
    sorgente = static_cast<int>(std::atol(valore_json(resto, "sorgente").c_str()));
    nome = valore_json(resto, "nome");
}

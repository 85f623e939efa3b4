// The parts of the inventory every platform shares: link speed codes and the
// rule that tells a capture card.
#include "platform/macchina.h"

#include <algorithm>
#include <cctype>

namespace piattaforma {

double gts_di(int codice) {
    switch (codice) {
        case 1:
            return 2.5;
        case 2:
            return 5.0;
        case 3:
            return 8.0;
        case 4:
            return 16.0;
        case 5:
            return 32.0;
        case 6:
            return 64.0;
        default:
            // Also the answer for -1, a speed that was not reported.
            return 0;
    }
}

// One match is enough: vendor, class or maker's name. Class 4 with subclass 0x80 passes under an
// unknown name; class 4 with subclass 3 needs a vendor or name match.
void classifica_pcie(SchedaPcie& s) {
    std::string testo = s.nome + " " + s.produttore;
    // tolower takes unsigned char values, so a negative char from a UTF-8 name must be converted
    // first.
    std::transform(testo.begin(), testo.end(), testo.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // Kept in lower case, since they are searched for anywhere inside the lowered text.
    static const char* const produttori[] = {"blackmagic", "decklink", "aja",       "magewell",
                                             "deltacast",  "bluefish", "datapath",  "yuan",
                                             "osprey",     "matrox",   "avermedia", "elgato"};
    bool nome_noto = false;
    for (const char* p : produttori)
        if (testo.find(p) != std::string::npos) nome_noto = true;
    s.acquisizione = s.venditore == "1EDB" || s.venditore == "F1D0" ||
                     (s.classe_base == 4 && (s.sottoclasse == 0 || s.sottoclasse == 0x80)) || nome_noto;
    // Fills only an empty maker, so a name the system reported is kept.
    if (s.produttore.empty() && s.venditore == "1EDB") s.produttore = "Blackmagic Design";
    if (s.produttore.empty() && s.venditore == "F1D0") s.produttore = "AJA Video Systems";
}

}  // namespace piattaforma

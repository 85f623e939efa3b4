/*
 * Builds the preview inputs once, then closes and reopens each on every call to apply the current
 * settings; a failure stays with its own input and the loop goes on.
 */
#include "capture/anteprima.h"

#include <cstdio>

void InsiemeAnteprima::chiudi_tutti() {
    for (auto& i : ingressi) i->chiudi();
}

void apri_anteprima(InsiemeAnteprima& insieme, const std::vector<const Porta*>& porte_ingresso,
                    Orologio& orologio, const Impostazioni& impostazioni) {
    const IdModo modo = modo_decklink(impostazioni.modo);
    // The three vectors grow together, so one index serves them all. Once filled, later calls
    // ignore `porte_ingresso`.
    if (insieme.ingressi.empty()) {
        for (const Porta* p : porte_ingresso) {
            insieme.ingressi.push_back(std::make_unique<Ingresso>(p->dispositivo, p->nome, orologio));
            insieme.errori.emplace_back();
            insieme.porte.push_back(p);
        }
    }
    for (size_t i = 0; i < insieme.ingressi.size(); ++i) {
        Ingresso& ingresso = *insieme.ingressi[i];
        ingresso.imposta_ritardo(ritardo_di(impostazioni, ingresso.nome()));
        ingresso.chiudi();
        std::string errore;
        if (ingresso.apri(modo, impostazioni.audio, errore) && ingresso.avvia_flussi(errore)) {
            insieme.errori[i].clear();
        } else {
            // `apri` may have succeeded before `avvia_flussi` failed, so the input is closed
            // again. The fallback text matters because `aperto` reads an empty error as success.
            ingresso.chiudi();
            insieme.errori[i] = errore.empty() ? "cannot be opened" : errore;
            std::printf("⚠ %s\n", insieme.errori[i].c_str());
        }
    }
    insieme.formato_aperto = impostazioni.modo;
    insieme.canali_aperti = impostazioni.audio;
    std::printf("%zu inputs open in preview, %s, audio %d channels\n", insieme.ingressi.size(),
                impostazioni.modo.c_str(), impostazioni.audio);
    std::fflush(stdout);
}

/*
 * Asks the capture driver for its version and then walks its devices, turning each into one port
 * entry. The steps build on each other: without a driver nothing is asked, without an iterator the
 * list stays empty, and the video modes are tried only on ports that can capture. A query that
 * fails leaves its field at the default, so a partial answer still yields an entry.
 */
#include "analysis/inventario.h"

#include <memory>

#include "capture/scheda.h"

InventarioDeckLink inventario_decklink(DriverCattura* driver) {
    InventarioDeckLink inv;
    if (!driver) return inv;
    inv.simulata = driver->simulato();
    if (std::unique_ptr<InfoApi> info = driver->crea_info_api()) {
        std::string v;
        if (riuscito(info->GetString(info_versione, v))) inv.versione = v;
    }
    std::unique_ptr<IteratoreDispositivi> it = driver->crea_iteratore();
    // The version may already be filled in here while `driver` stays false: only a working
    // iterator counts as a driver.
    if (!it) return inv;
    inv.driver = true;
    std::shared_ptr<Dispositivo> d;
    while (it->Next(d) == scheda_ok && d) {
        PortaDeckLink p;
        d->GetModelName(p.modello);
        d->GetDisplayName(p.nome);
        if (AttributiProfilo* a = d->attributi()) {
            int64_t v = 0;
            // `v` is reused by the queries below, so each result is read only after its own call
            // succeeded.
            if (riuscito(a->GetInt(attributo_supporto_video, v))) {
                p.ingresso = (v & supporta_cattura) != 0;
                p.uscita = (v & supporta_riproduzione) != 0;
            }
            if (riuscito(a->GetInt(attributo_connessioni_ingresso, v))) {
                const bool sdi = (v & connessione_sdi) != 0, hdmi = (v & connessione_hdmi) != 0;
                p.connessioni = sdi && hdmi ? "SDI and HDMI" : sdi ? "SDI" : hdmi ? "HDMI" : "";
            }
            if (riuscito(a->GetInt(attributo_interfaccia, v)))
                p.interfaccia = v == interfaccia_pcie          ? "PCIe"
                                : v == interfaccia_usb         ? "USB"
                                : v == interfaccia_thunderbolt ? "Thunderbolt"
                                                               : "?";
            if (riuscito(a->GetInt(attributo_canali_audio_max, v))) p.canali_audio = int(v);
            bool f = false;
            if (riuscito(a->GetFlag(attributo_rileva_formato, f))) p.rileva_formato = f;
        }
        if (p.ingresso) {
            if (InputDispositivo* in = d->input()) {
                auto supporta = [&](IdModo m) {
                    bool si = false;
                    // Both answers are needed: the call can succeed and still report through `si`
                    // that the mode is unsupported.
                    return riuscito(in->DoesSupportVideoMode(connessione_non_specificata, m, formato_8bit_yuv,
                                                             conversione_nessuna, supporto_modo_predefinito,
                                                             si)) &&
                           si;
                };
                p.p25 = supporta(modo_hd1080p25);
                p.i50 = supporta(modo_hd1080i50);
                p.u25 = supporta(modo_4k2160p25);
            }
        }
        inv.porte.push_back(p);
        // Emptied before the next request, so a Next that reports success without giving a device
        // ends the loop instead of listing this port twice.
        d.reset();
    }
    return inv;
}

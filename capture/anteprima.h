// The preview input set of the interactive recorder: every capturing port
// stays open for the whole run, so that the page shows pictures, levels and
// signal before, during and after recordings, and a recording from the page
// records some of these inputs. Each input keeps the text of its last opening
// error, shown next to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/ingresso.h"
#include "capture/porte.h"
#include "settings/impostazioni.h"

struct InsiemeAnteprima {
    std::vector<std::unique_ptr<Ingresso>> ingressi;  // one per capturing port, in port order
    std::vector<std::string> errori;                  // empty when the input is open
    std::vector<const Porta*> porte;                  // the port of each input
    std::string formato_aperto;                       // empty until the first opening
    int canali_aperti = 0;

    InsiemeAnteprima() = default;
    ~InsiemeAnteprima() { chiudi_tutti(); }
    InsiemeAnteprima(const InsiemeAnteprima&) = delete;
    InsiemeAnteprima& operator=(const InsiemeAnteprima&) = delete;

    // Whether input n exists and opened without error.
    bool aperto(size_t n) const { return n < ingressi.size() && errori[n].empty(); }
    void chiudi_tutti();
};

// Creates the inputs on the first call (one per port of `porte_ingresso`,
// sharing `orologio`), then (re)opens every one with the settings' format and
// audio channels and its stored delay. Failures are printed with "⚠ " and kept
// in `errori`; the summary line counts every input. Must not run while a
// recording uses the inputs.
void apri_anteprima(InsiemeAnteprima& insieme, const std::vector<const Porta*>& porte_ingresso,
                    Orologio& orologio, const Impostazioni& impostazioni);

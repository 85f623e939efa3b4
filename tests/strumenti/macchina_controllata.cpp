// Marks the per-user folder of HOME as a machine already checked with the
// capture card it describes, so that a page test of the recorder opens
// straight on the recorder page. Run with the same HOME as the recorder.
#include <cstdio>
#include <string>

#include "analysis/analisi.h"
#include "capture/driver_predefinito.h"
#include "common/cartelle.h"
#include "common/json.h"

int main() {
    std::string avviso;
    std::unique_ptr<DriverCattura> driver = crea_driver(avviso);
    const Macchina m = macchina_reale(driver.get());
    const bool scritto = scrivi_file(cartella_utente() / "macchina.json",
                                     "{\n\"impronta\": " + stringa_json(impronta_macchina(m)) + "\n}\n");
    return scritto ? 0 : 1;
}

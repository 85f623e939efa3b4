#include "capture/driver_predefinito.h"

#include <system_error>

#include "capture/scheda_simulata.h"
#include "common/cartelle.h"
#include "common/json.h"

std::filesystem::path percorso_scenario() { return cartella_utente() / "scheda simulata.json"; }

std::unique_ptr<DriverCattura> crea_driver(std::string& avviso) {
    avviso.clear();
    ScenarioScheda scenario = scenario_predefinito();
    const std::filesystem::path p = percorso_scenario();
    std::error_code e;
    if (std::filesystem::exists(p, e)) {
        std::string errore;
        if (!leggi_scenario(leggi_json(p), scenario, errore))
            avviso = p.string() + ": " + errore + "; the default simulated card is used";
    }
    return std::make_unique<SchedaSimulata>(scenario);
}

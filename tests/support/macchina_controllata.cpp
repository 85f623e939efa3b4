#include "support/macchina_controllata.h"

#include "analysis/analisi.h"
#include "capture/scenario_simulato.h"
#include "capture/scheda_simulata.h"
#include "common/json.h"

void macchina_gia_controllata(const std::filesystem::path& utente) {
    macchina_gia_controllata(utente, scenario_predefinito());
}

void macchina_gia_controllata(const std::filesystem::path& utente, const ScenarioScheda& scenario) {
    // The machine's fingerprint is the card's ports; a switcher the scenario
    // serves is no part of it and is not started here.
    ScenarioScheda senza_switcher = scenario;
    senza_switcher.atem.attivo = false;
    SchedaSimulata scheda(senza_switcher);
    Macchina m;
    m.sistema = piattaforma::leggi_sistema;
    m.pcie = piattaforma::elenco_pcie;
    m.decklink = [&scheda] { return inventario_decklink(&scheda); };
    std::filesystem::create_directories(utente);
    scrivi_file(utente / "macchina.json", "{\n\"impronta\": " + stringa_json(impronta_macchina(m)) + "\n}\n");
}

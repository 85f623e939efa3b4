#include "support/macchina_controllata.h"

#include "analysis/analisi.h"
#include "capture/scenario_simulato.h"
#include "capture/scheda_simulata.h"
#include "common/json.h"

void macchina_gia_controllata(const std::filesystem::path& utente) {
    SchedaSimulata scheda(scenario_predefinito());
    Macchina m;
    m.sistema = piattaforma::leggi_sistema;
    m.pcie = piattaforma::elenco_pcie;
    m.decklink = [&scheda] { return inventario_decklink(&scheda); };
    std::filesystem::create_directories(utente);
    scrivi_file(utente / "macchina.json", "{\n\"impronta\": " + stringa_json(impronta_macchina(m)) + "\n}\n");
}

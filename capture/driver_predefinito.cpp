/*
 * Decides which capture driver a run gets. The scenario file is read first, because it alone can
 * keep the DeckLink library from being loaded, and the same scenario then shapes the simulated
 * card if that is what the run ends up with. Next the DeckLink driver is opened and its devices
 * counted; the text explaining the outcome becomes the line in `scelta`. guasto_driver_decklink
 * goes through the same first steps just to obtain the error text. Nothing is remembered between
 * calls, so both read the file afresh.
 */
#include "capture/driver_predefinito.h"

#include <cctype>
#include <system_error>

#include "capture/driver_decklink.h"
#include "capture/scheda_simulata.h"
#include "common/cartelle.h"
#include "common/json.h"
#include "platform/percorsi.h"

std::filesystem::path percorso_scenario() { return cartella_utente() / "scheda simulata.json"; }

namespace {

// The user's scenario of the simulated card (the default one when there is
// none, or when it cannot be read: `avviso` then says why); true when it
// forces the simulated card.
bool leggi_scenario_utente(ScenarioScheda& scenario, std::string& avviso) {
    scenario = scenario_predefinito();
    const std::filesystem::path p = percorso_scenario();
    std::error_code e;
    // The error_code form does not throw: a path that cannot be examined counts as no scenario,
    // without a warning.
    if (!std::filesystem::exists(p, e)) return false;
    const std::string documento = leggi_json(p);
    std::string errore;
    if (!leggi_scenario(documento, scenario, errore)) {
        avviso = piattaforma::utf8(p) + ": " + errore + "; the default simulated card is used";
        return false;
    }
    // The value is compared as text once trailing white space is gone, so true followed by a line
    // break still forces the card.
    std::string forza = valore_json(documento, "forza");
    while (!forza.empty() && std::isspace(static_cast<unsigned char>(forza.back()))) forza.pop_back();
    return forza == "true";
}

// The real driver when its library loads and offers at least one device.
std::unique_ptr<DriverCattura> driver_reale(std::string& perche) {
    std::string errore;
    bool assente = false;
    std::unique_ptr<DriverCattura> d = apri_driver_decklink(errore, libreria_decklink, &assente);
    if (!d) {
        perche = assente ? "DeckLink driver absent (" + errore + "); the simulated card is used"
                         : "DeckLink driver installed but failing (" + errore + "); the simulated card is used";
        return nullptr;
    }
    int dispositivi = 0;
    // A null iterator leaves the count at 0 and ends like a driver without devices. Each device is
    // let go before the next one is asked for.
    if (std::unique_ptr<IteratoreDispositivi> it = d->crea_iteratore()) {
        std::shared_ptr<Dispositivo> disp;
        while (it->Next(disp) == scheda_ok && disp) {
            ++dispositivi;
            disp.reset();
        }
    }
    if (dispositivi == 0) {
        perche = "the DeckLink driver reports no device; the simulated card is used";
        return nullptr;
    }
    std::string versione;
    // The version serves the text alone; failing to get it does not turn the driver down.
    if (std::unique_ptr<InfoApi> info = d->crea_info_api()) {
        if (!riuscito(info->GetString(info_versione, versione))) versione.clear();
    }
    perche = "DeckLink driver " + (versione.empty() ? std::string("(version unknown)") : versione) + ": " +
             std::to_string(dispositivi) + (dispositivi == 1 ? " device" : " devices");
    return d;
}

}  // namespace

std::string guasto_driver_decklink() {
    // A demonstration's forced simulated card leaves the driver unloaded here too.
    ScenarioScheda scenario;
    std::string avviso;
    if (leggi_scenario_utente(scenario, avviso)) return "";
    std::string errore;
    bool assente = false;
    // `assente` is read after the call has filled it, since || goes left to right. A driver that
    // does open is destroyed at the end of this condition.
    if (apri_driver_decklink(errore, libreria_decklink, &assente) || assente) return "";
    return errore;
}

std::unique_ptr<DriverCattura> crea_driver(std::string& avviso, std::string* scelta) {
    avviso.clear();
    ScenarioScheda scenario;
    const bool forzata = leggi_scenario_utente(scenario, avviso);
    const std::filesystem::path p = percorso_scenario();
    // A demonstration on a machine with a card: the card is left alone.
    if (forzata) {
        if (scelta)
            *scelta = "the simulated card is forced by " + piattaforma::utf8(p) +
                      " (\"forza\": true); the DeckLink driver is not used";
        return std::make_unique<SchedaSimulata>(scenario);
    }
    std::string perche;
    std::unique_ptr<DriverCattura> reale = driver_reale(perche);
    if (scelta) *scelta = perche;
    if (reale) {
        // The scenario has no bearing on a real card, so its warning is dropped.
        avviso.clear();
        return reale;
    }
    auto scheda = std::make_unique<SchedaSimulata>(scenario);
    // An ATEM error replaces a scenario warning already in `avviso`.
    if (!scheda->errore_atem().empty()) avviso = scheda->errore_atem();
    else if (scheda->atem()) {
        if (scelta)
            *scelta += "; simulated ATEM on " + scenario.atem.indirizzo + ":" + std::to_string(scheda->atem()->porta());
    }
    return scheda;
}

// The simulated capture card: a real-time stand-in for a card, behind the
// same seam as a real driver. Each started input delivers frames on a thread
// of its own at 25 frames per second, paced on the monotonic clock of
// `adesso_us`, with a test picture, a tone per input, embedded timecode and
// the faults its scenario scripts.
//
// All ports of the card share one frame grid (as inputs locked to the same
// house sync would): frame g of the grid is captured at
// origin + g × 40 ms, its hardware reference time, and its time-of-day
// timecode is the time of day at that moment.
//
// When the scenario asks for it, the card also serves a simulated switcher
// on a loopback address (capture/atem_simulato.h) for as long as it lives;
// the ports fed from its aux outputs show what it routes there.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/atem_simulato.h"
#include "capture/scenario_simulato.h"
#include "capture/scheda.h"

class DispositivoSimulato;

class SchedaSimulata : public DriverCattura {
  public:
    explicit SchedaSimulata(const ScenarioScheda& scenario);
    ~SchedaSimulata() override;

    std::unique_ptr<IteratoreDispositivi> crea_iteratore() override;
    std::unique_ptr<InfoApi> crea_info_api() override;
    bool simulato() const override { return true; }

    // The shared frame grid, for tests: capture time of grid frame 0 (µs on
    // `adesso_us`) and its time-of-day timecode.
    int64_t origine_us() const;
    int32_t tc_origine() const;

    // Why the scenario's switcher could not start (empty when it runs or
    // none was asked for); its ports then show Black.
    const std::string& errore_atem() const { return errore_atem_; }
    // The switcher, when it runs.
    const AtemSimulato* atem() const { return atem_.get(); }

    struct Griglia;

  private:
    ScenarioScheda scenario_;
    std::shared_ptr<Griglia> griglia_;
    std::shared_ptr<AtemSimulato> atem_;
    std::string errore_atem_;
    // The same device objects are handed out by every iterator, so opening a
    // port twice finds it in use, as on a card.
    std::vector<std::shared_ptr<Dispositivo>> dispositivi_;
};

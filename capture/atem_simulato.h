// The simulated switcher of the simulated studio: an ATEM-like production
// switcher served by the recorder itself on a loopback UDP address, speaking
// the switcher's own protocol (handshake, acknowledgements, resends, pings,
// the state dump with the source names, program and aux routing, timecode),
// so that the switcher tools run against it exactly as against a real one.
//
// It runs on the simulated card's frame grid: its timecode is the time of day
// of the grid frame, and every change it makes (a cut commanded by a client,
// or one of the cuts the scenario scripts "from the panel") takes effect on
// a grid frame, which its announcement carries as the timecode. The ports of
// the card that hang on its aux outputs ask it which source an aux showed on
// a given frame, so what they deliver is exact whatever the load.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/scenario_simulato.h"
#include "platform/udp.h"

class AtemSimulato {
  public:
    // The grid: capture time (µs on `adesso_us`) and time-of-day timecode of
    // grid frame 0.
    AtemSimulato(const ScenarioAtem& scenario, int64_t origine_us, int32_t tc_origine);
    ~AtemSimulato();
    AtemSimulato(const AtemSimulato&) = delete;
    AtemSimulato& operator=(const AtemSimulato&) = delete;

    // Binds the address and starts serving; false with the reason when the
    // address cannot be had.
    bool avvia(std::string& errore);

    // The source an aux output (1-based) showed on grid frame g, with the
    // program and preview it may carry resolved.
    int sorgente_aux(int aux, int64_t g) const;
    // The program source on grid frame g.
    int programma(int64_t g) const;
    // The long name of a source, as the switcher reports it.
    std::string nome(int sorgente) const;
    // The switcher's timecode of grid frame g.
    int32_t timecode(int64_t g) const;

    // The port it serves on.
    int porta() const { return porta_; }

    // Source ids: Black, Color Bars, the program and preview outputs.
    static constexpr int nero = 0;
    static constexpr int barre = 1000;
    static constexpr int uscita_programma = 10010;
    static constexpr int uscita_anteprima = 10011;

  private:
    struct Cliente;
    struct Cambio {
        int64_t g;     // first grid frame it shows on
        int sorgente;  // new source
    };

    void ciclo();
    void pacchetto(const uint8_t* dati, size_t n, const piattaforma::PeerUdp& da);
    void comandi(const uint8_t* payload, size_t n);
    void tempi();
    void annuncia_tagli_programmati();
    std::vector<std::vector<uint8_t>> dump(int64_t g);
    void affidabile(const piattaforma::PeerUdp& a, Cliente& c, const std::vector<uint8_t>& payload);
    void a_tutti(const std::vector<uint8_t>& payload);
    void manda(const std::vector<uint8_t>& pacchetto, const piattaforma::PeerUdp& a);
    int64_t fotogramma_ora() const;
    int64_t prossimo_fotogramma() const;
    int valore(const std::vector<Cambio>& storia, int iniziale, int64_t g) const;
    int programma_locked(int64_t g) const;
    void registra(std::vector<Cambio>& storia, int64_t g, int sorgente);
    bool valida(int sorgente, bool per_aux) const;

    const ScenarioAtem scenario_;
    const int64_t origine_us_;
    const int32_t tc_origine_;
    int64_t g_inizio_ = 0;  // grid frame the switcher started on

    mutable std::mutex mutex_;  // the state below and the clients
    std::vector<Cambio> programma_;
    std::vector<std::vector<Cambio>> aux_;
    int anteprima_ = 0;
    int64_t annunciato_fino_ = 0;  // scripted cuts announced up to this frame
    std::map<piattaforma::PeerUdp, std::unique_ptr<Cliente>> clienti_;
    int n_sessioni_ = 0;

    piattaforma::Presa presa_;
    std::thread thread_;
    std::atomic<bool> fine_{false};
    int porta_ = 0;
};

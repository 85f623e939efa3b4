// A raw HTTP client for the tests of the program's server, on loopback only.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// A TCP port of 127.0.0.1 that nobody listens on right now.
int porta_libera();

// Sends `dati` as they are to 127.0.0.1:porta, closes the sending side when
// `chiudi_invio` is set, and returns everything the server answers until it
// closes (empty when the connection fails).
// Each receive waits at most `attesa_s` seconds.
std::string scambia(int porta, const std::string& dati, bool chiudi_invio = false, int attesa_s = 5);

// A GET of `bersaglio` with the given extra header lines ("Name: value\r\n").
std::string get(int porta, const std::string& bersaglio, const std::string& intestazioni = {},
                int attesa_s = 5);

// The body of an answer (after the blank line).
std::string corpo_di(const std::string& risposta);

// A client that sends a request head one byte at a time, one byte every
// `passo`, from its own thread. When the server drops it, it connects again
// and starts the head over, until a whole head has gone out on one
// connection or it is stopped.
class ClienteLento {
  public:
    ClienteLento(int porta, std::string testa, std::chrono::milliseconds passo);
    ~ClienteLento();
    ClienteLento(const ClienteLento&) = delete;
    ClienteLento& operator=(const ClienteLento&) = delete;

    // A whole head went out on one connection.
    bool completato() const { return completato_.load(); }
    // Connections opened so far.
    int connessioni() const { return connessioni_.load(); }

  private:
    void corri(int porta, std::string testa, std::chrono::milliseconds passo);
    std::atomic<bool> completato_{false};
    std::atomic<bool> fermare_{false};
    std::atomic<int> connessioni_{0};
    std::thread filo_;
};

// `n` connections to the port that send nothing, closed by the destructor.
struct ConnessioniMute {
    ConnessioniMute(int porta, int n);
    ~ConnessioniMute();
    ConnessioniMute(const ConnessioniMute&) = delete;
    ConnessioniMute& operator=(const ConnessioniMute&) = delete;
    std::vector<int> prese;
};

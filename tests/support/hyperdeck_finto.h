// A stand-in HyperDeck for tests: listens on a loopback address, greets each
// connection, records the command line it receives and answers it (or not).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HyperDeckFinto {
  public:
    // `risposta` is sent after a command (nothing when empty: a silent device).
    HyperDeckFinto(const std::string& indirizzo, int porta, std::string risposta);
    // On a loopback address of its own (127.x.y.z picked at random until one
    // is free), so test runs side by side never meet on the same port.
    explicit HyperDeckFinto(std::string risposta, int porta = 9993);
    ~HyperDeckFinto();
    HyperDeckFinto(const HyperDeckFinto&) = delete;
    HyperDeckFinto& operator=(const HyperDeckFinto&) = delete;

    // A hostile device: sends its reply again and again without pause (up to
    // 64 MB or until the client leaves); set before the client connects.
    std::atomic<bool> senza_fine{false};
    // A greeting that never ends, with no line end at all.
    std::atomic<bool> saluto_senza_fine{false};

    bool in_ascolto() const { return fd_ >= 0; }
    const std::string& indirizzo() const { return indirizzo_; }
    // The command lines received so far, without their line ends.
    std::vector<std::string> comandi();

  private:
    bool ascolta(const std::string& indirizzo, int porta);
    void servi();
    std::string indirizzo_;
    int fd_ = -1;
    std::string risposta_;
    std::atomic<bool> fine_{false};
    std::mutex m_;
    std::vector<std::string> comandi_;
    std::thread filo_;
};

// A random loopback address other than 127.0.0.1 (most likely nobody's).
std::string indirizzo_loopback_casuale();

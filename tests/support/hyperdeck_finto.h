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
    ~HyperDeckFinto();
    HyperDeckFinto(const HyperDeckFinto&) = delete;
    HyperDeckFinto& operator=(const HyperDeckFinto&) = delete;

    bool in_ascolto() const { return fd_ >= 0; }
    // The command lines received so far, without their line ends.
    std::vector<std::string> comandi();

  private:
    void servi();
    int fd_ = -1;
    std::string risposta_;
    std::atomic<bool> fine_{false};
    std::mutex m_;
    std::vector<std::string> comandi_;
    std::thread filo_;
};

// Keeps the computer from going to sleep while a recording runs.
#pragma once

#include <string>
#include <vector>

#include "platform/processi.h"

namespace piattaforma {

class BloccoSospensione {
  public:
    BloccoSospensione();
    // Linux: the command that holds the request for as long as it runs, in
    // place of the system's; the tests give stand-ins. It must run the
    // command given after it, which the request is held for.
    explicit BloccoSospensione(std::vector<std::string> comando);
    ~BloccoSospensione() { rilascia(); }
    BloccoSospensione(const BloccoSospensione&) = delete;
    BloccoSospensione& operator=(const BloccoSospensione&) = delete;

    // Asks the system to stay awake; true when it agreed. Otherwise
    // `motivo` says why not, and nothing of the attempt is left running.
    bool prendi(std::string& motivo);
    // The system may sleep again. Harmless when nothing is held.
    void rilascia();

  private:
    std::vector<std::string> comando_;
    Processo processo_;
};

// Whether a recording here can keep the computer awake: the request is
// taken and given back at once. Empty when it can, otherwise why not.
std::string prova_blocco_sospensione();

}  // namespace piattaforma

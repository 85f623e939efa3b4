// Keeps the computer from going to sleep while a recording runs.
#pragma once

#include "platform/processi.h"

namespace piattaforma {

class BloccoSospensione {
  public:
    BloccoSospensione() = default;
    ~BloccoSospensione() { rilascia(); }
    BloccoSospensione(const BloccoSospensione&) = delete;
    BloccoSospensione& operator=(const BloccoSospensione&) = delete;

    // Asks the system to stay awake; true when a request could be made.
    bool prendi();
    // The system may sleep again. Harmless when nothing is held.
    void rilascia();

  private:
    Processo processo_;
};

}  // namespace piattaforma

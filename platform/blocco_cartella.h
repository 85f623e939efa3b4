// An advisory lock on a recording folder. A recording holds it from the
// moment it claims the folder until its records are written, and a repair
// holds it while it works: a second recording or a repair that finds the
// folder locked leaves every file alone. The lock belongs to the process, so
// the folder of a recorder that crashed or was killed is free at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace piattaforma {

enum class EsitoBlocco {
    preso,     // the folder is ours until `rilascia`
    occupata,  // another recording or repair holds it
    fallito,   // no lock could be taken here (the reason is in the error text)
};

class BloccoCartella {
  public:
    BloccoCartella() = default;
    ~BloccoCartella() { rilascia(); }
    BloccoCartella(const BloccoCartella&) = delete;
    BloccoCartella& operator=(const BloccoCartella&) = delete;

    // Takes the lock of an existing folder without waiting. A lock already
    // held by this object is released first.
    EsitoBlocco prendi(const std::filesystem::path& cartella, std::string& errore);
    // Gives the lock back (and tidies up what held it). Harmless when free.
    void rilascia();
    bool preso() const { return maniglia_ != -1; }

  private:
    std::filesystem::path file_;
    intptr_t maniglia_ = -1;  // the system's handle of what is locked
};

// The file that carries the lock inside the folder while it is held; a
// recorder that died leaves it behind, and the next holder takes it over.
inline constexpr const char* file_blocco_cartella = ".registrazione.lock";

}  // namespace piattaforma

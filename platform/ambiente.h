// The machine facts the pre-recording checks judge: power plan, system
// updates, synchronised folders, antivirus exclusions. Each answer is the
// platform's honest counterpart of the question; the verdicts are made in
// checks/, which never asks the operating system directly.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace piattaforma {

struct PianoEnergetico {
    std::string guid;  // the plan's identifier; empty where plans have none
    std::string nome;  // the name shown to the operator ("?" when unreadable)
};

// The active power plan; nullopt when it cannot be asked.
std::optional<PianoEnergetico> piano_energetico();

// The time until which system updates are paused, as "YYYY-MM-DDTHH:MM:SSZ"
// (empty when they are not paused); nullopt where the platform has no such
// setting, and then the check says nothing.
std::optional<std::string> pausa_aggiornamenti();

// True when the system waits for a restart to finish installing updates.
bool riavvio_in_sospeso();

struct CartellaSincronizzata {
    std::string nome;      // "OneDrive", "Synology Drive"
    std::string percorso;  // in the same spelling as chiave_cartella
};

// The cloud-synchronised folders of this machine, in the order they are judged.
std::vector<CartellaSincronizzata> cartelle_sincronizzate();

// The folder as the checks compare it: its absolute path.
std::string chiave_cartella(const std::string& cartella);

// True when the file system tells names apart by letter case; where it does
// not, the checks compare lower-cased paths.
bool maiuscole_distinte();

// An identity of the drive that holds the path, equal for two paths on the
// same drive; empty when unknown.
std::string disco_di(const std::string& percorso);

enum class StatoEsclusioni {
    non_previste,  // the platform's antivirus has no exclusion list to read
    illeggibili,   // the list exists but this user may not read it
    lette,
};

struct EsclusioniAntivirus {
    StatoEsclusioni stato = StatoEsclusioni::non_previste;
    std::vector<std::string> percorsi;  // folders the antivirus does not scan
};

EsclusioniAntivirus esclusioni_antivirus();

}  // namespace piattaforma

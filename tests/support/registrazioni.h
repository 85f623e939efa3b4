// End-to-end helpers for recordings: a private user folder for the program
// (its scenario file and logs), runs of the real program, and the facts of
// the written files read back with ffprobe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/processo.h"

struct CasaProva {
    CartellaTemporanea casa;
    // The per-user data folder the program will use.
    std::filesystem::path utente() const { return std::filesystem::path(casa.percorso) / "Pelagora"; }
    // A recording folder that does not exist yet.
    std::string cartella(const std::string& nome) const {
        return (std::filesystem::path(casa.percorso) / "rec" / nome).string();
    }
    // Writes the simulated card's scenario.
    void scenario(const std::string& documento) const;
    // Runs the program (or another executable) with this user folder.
    RisultatoProcesso esegui(const std::vector<std::string>& argomenti, const std::string& ingresso = {},
                             int limite_s = 120, const std::string& programma = PELAGORA_EXE) const;
    // Runs the program with this user folder and kills it with SIGKILL once
    // `uccidi` holds for its output.
    EsitoUccisione esegui_e_uccidi(const std::vector<std::string>& argomenti,
                                   const std::function<bool(const std::string&)>& uccidi,
                                   int limite_s = 120) const;
};

struct FattiTraccia {
    int64_t fotogrammi = -1;       // MOV video packets
    int64_t campioni_mov = -1;     // MOV audio samples
    int64_t campioni_wav = -1;     // WAV audio samples
    std::string timecode;          // MOV timecode
    int64_t riferimento_wav = -1;  // WAV time_reference (samples since midnight)
};

FattiTraccia leggi_traccia(const std::filesystem::path& base);

// The lines of the text that contain `contenuto`.
std::vector<std::string> righe_con(const std::string& testo, const std::string& contenuto);

// Files of the folder with the extension (exact case), sorted.
std::vector<std::string> file_con_estensione(const std::filesystem::path& cartella,
                                             const std::string& estensione);

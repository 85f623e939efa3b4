// The records of a recording, composed as text: "registrazione.json", the
// lines of "rapporto.txt" and the per-track status objects.
#pragma once

#include <string>
#include <vector>

#include "tracks/traccia.h"

struct DatiRegistrazione {
    int fps = 25;
    std::string modo;
    int canali_audio = 0;
    bool wav = false;
    int mbit = 0;
    int32_t inizio = -1;
    int32_t fine = -1;
    std::string atem;
    std::string hyperdeck;
    std::string hyperdeck_record;
};

struct VoceTraccia {
    std::string file;
    std::string porta;
    int ritardo = 0;
};

// "registrazione.json", byte for byte.
std::string documento_registrazione(const DatiRegistrazione& d, const std::vector<VoceTraccia>& tracce);

// One line of "rapporto.txt", "\n" included. Never cut short, so a long error
// text cannot take the line end with it.
std::string riga_rapporto(const std::string& nome, const Contatori& c, const std::string& errore);

// One object of the track status array.
std::string stato_traccia(const std::string& nome, const std::string& porta, const Contatori& c,
                          const std::string& errore);

// The pre-recording verdicts as a JSON array: level 0, 1, 2 → "verde",
// "giallo", "rosso", each with its message.
std::string testo_controlli(const std::vector<std::pair<int, std::string>>& verdetti);

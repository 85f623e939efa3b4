// The simulated studio for end-to-end tests: a scenario for the simulated
// card that also serves a simulated switcher on a loopback address of its
// own, with ports hanging on its aux outputs, and a reading of the recorded
// pictures' brightness to see the switcher's cuts in the tracks.
//
// A recording with a dozen cuts on three cameras:
//     CasaProva casa;
//     const Studio s = studio_tre_camere(25);       // a cut every second
//     casa.scenario(s.documento());
//     casa.esegui({"--porte", "Studio 1;Studio 2;Studio 3", "--cartella", dir,
//                  "--secondi", "14", "--atem", s.indirizzo, "--mbit", "36", "--forza"});
// leaves "atem.jsonl" in the folder with every cut made while its log ran.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct PortaStudio {
    std::string nome;
    int aux = 1;      // the aux output that feeds it
    int ritardo = 0;  // frames its picture arrives late
};

struct Studio {
    std::string indirizzo = indirizzo_studio_nuovo();  // the switcher's, port 9910
    std::vector<std::string> camere = {"Cam 1", "Cam 2", "Cam 3"};
    int aux = 4;
    std::vector<int> instradamento;  // each aux's source at start; empty: the card's default
    int ogni = 0;                    // panel cuts every this many frames (0: none)
    std::vector<int> sequenza;       // the sources they cycle through
    std::vector<PortaStudio> porte;

    // The scenario file's text.
    std::string documento() const;

    // A loopback address no other test of this run uses (127.x.y.z).
    static std::string indirizzo_studio_nuovo();
};

// Three cameras "Cam 1" to "Cam 3", a cut every `ogni` frames cycling
// through them, and ports "Studio 1" to "Studio 3" on aux 1 to 3, each aux
// showing the program, no delays.
Studio studio_tre_camere(int ogni = 25);

// The mean brightness of the upper three quarters of every frame of a video
// file (where the studio picture shows its source), decoded with ffmpeg;
// empty when it cannot be read.
std::vector<double> luma_fotogrammi(const std::filesystem::path& file);

// The frames on which the brightness jumps (index i: frame i differs from
// frame i - 1 by more than `soglia`).
std::vector<int> salti_luma(const std::vector<double>& luma, double soglia = 12.0);

// "HH:MM:SS:FF" at 25 fps as a frame count; -1 when it is not one.
int fotogrammi_tc(const std::string& tc);

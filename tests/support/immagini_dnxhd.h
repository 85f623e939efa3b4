// Pictures for the DNxHD encoder's identity checks: colour bars, a gradient
// with mild noise, the gradient with Gaussian camera noise and pure white
// noise, in planar 8-bit 4:2:2. Everything is integer arithmetic on our own
// generator, so every machine makes the same bytes and the encoded frames
// can be compared with checksums recorded once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImmaginePlanare {
    int larghezza = 0;
    int altezza = 0;
    std::vector<uint8_t> y, cb, cr;  // width, width / 2, width / 2 bytes per line
};

// The kinds, by name: "barre", "gradiente", "gauss3", "gauss6", "gauss12", "bianco".
const std::vector<std::string>& tipi_immagine_dnxhd();

// Picture `numero` (0, 1, ...) of a kind; the noise differs from picture to
// picture. An unknown kind gives an empty picture.
ImmaginePlanare immagine_dnxhd(const std::string& tipo, int larghezza, int altezza, int numero);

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

// The same picture as the encoder's other input formats, as FFmpeg lays
// them out (planes one after another, 16-bit samples little-endian):
// "yuv422p" as it is, "yuv422p10le" with every sample widened to 10 bits by
// repeating its top bits (v << 2 | v >> 6), "yuv444p10le" the same with
// every chroma sample doubled across. Empty for an unknown format.
std::vector<uint8_t> immagine_nel_formato(const ImmaginePlanare& im, const std::string& formato);

// The picture of a simulated port fed from an aux output of the simulated
// switcher: the source routed there fills the upper three quarters (Black,
// Color Bars, or a camera: an even field of a brightness and tint of its own,
// so that a cut shows in the mean luma), and a dark strip below carries the
// source's name and the timecode of the moment the picture was made. 8-bit
// 4:2:2, bytes Cb Y0 Cr Y1. The field is redrawn only when the source
// changes; nothing is allocated after `prepara`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QuadroStudio {
  public:
    void prepara(int larghezza, int altezza);

    // Shows source `sorgente` (an ATEM source id) with its name and the
    // timecode (a frame count at 25 fps; -1 draws dashes).
    void aggiorna(int sorgente, const std::string& nome, int32_t tc);

    const uint8_t* byte() const { return immagine_.data(); }
    int larghezza() const { return larghezza_; }
    int altezza() const { return altezza_; }
    int riga_byte() const { return larghezza_ * 2; }

    // The luma of a camera source's field (1-based), for tests.
    static int luma_camera(int sorgente);

  private:
    struct Colore {
        uint8_t y, cb, cr;
    };
    void riempi(int x, int y, int l, int a, Colore c);
    void testo(int x, int y, const std::string& t, Colore c);

    std::vector<uint8_t> immagine_;
    int larghezza_ = 0;
    int altezza_ = 0;
    int altezza_campo_ = 0;
    int scala_ = 1;
    int sorgente_ = -1;
    std::string nome_;
};

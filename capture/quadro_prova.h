// The simulated card's picture: colour bars, a white square that moves one
// step per frame, and the frame's timecode drawn large in seven-segment
// digits beside the port's number, so that a human comparing two recorded
// tracks sees at once whether they are aligned. 8-bit 4:2:2, bytes Cb Y0 Cr Y1.
// Only what changes is redrawn each frame; nothing is allocated after
// `prepara`.
#pragma once

#include <cstdint>
#include <vector>

class QuadroProva {
  public:
    // Allocates and draws the whole picture for a size (width even).
    void prepara(int larghezza, int altezza, int numero_porta, int rumore = 0);

    // Moves the square to the position of card frame `fotogramma` and writes
    // the timecode (a frame count at 25 fps; -1 draws dashes).
    void aggiorna(int64_t fotogramma, int32_t tc);

    // The picture as delivered: with noise, the pattern plus this frame's noise.
    const uint8_t* byte() const { return rumore_ > 0 ? con_rumore_.data() : immagine_.data(); }
    int rumore() const { return rumore_; }
    // Largest noise amplitude accepted.
    static constexpr int rumore_massimo = 20;
    int larghezza() const { return larghezza_; }
    int altezza() const { return altezza_; }
    int riga_byte() const { return larghezza_ * 2; }

    // Where the square is drawn for a frame (left edge, in pixels).
    int x_quadrato(int64_t fotogramma) const;
    // Geometry, for tests that read the picture back.
    int lato_quadrato() const { return lato_; }
    int y_quadrato() const { return y_quadrato_; }

  private:
    struct Colore {
        uint8_t y, cb, cr;
    };
    void riempi(int x, int y, int l, int a, Colore c);
    void aggiungi_rumore(int64_t fotogramma);
    void ripristina_barre(int x, int y, int l, int a);
    void cifra(int x, int y, int valore, Colore c);
    int disegna_testo(int x, int y, const char* testo, Colore c);

    std::vector<uint8_t> immagine_;
    std::vector<uint8_t> riga_barre_;  // one row of the bars, to erase with
    int rumore_ = 0;
    int numero_porta_ = 0;
    std::vector<int8_t> tabella_rumore_;  // uniform in ±rumore_, longer than a line
    std::vector<uint8_t> con_rumore_;     // the delivered picture when noisy
    int larghezza_ = 0;
    int altezza_ = 0;
    int altezza_barre_ = 0;
    int lato_ = 0;
    int y_quadrato_ = 0;
    int x_precedente_ = -1;
    int alto_cifra_ = 0;
    int largo_cifra_ = 0;
    int spessore_ = 0;
    int x_testo_ = 0;
    int y_testo_ = 0;
};

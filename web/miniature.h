// The thumbnail store of one input: a 320x180 copy of every fifth frame,
// kept only while somebody asks for pictures, turned on request into a JPEG
// or a brightness measure. Sampling runs on the capture thread and never
// waits: it gives the frame up when a request holds the store.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class Miniature {
  public:
    static constexpr int larghezza = 320;
    static constexpr int altezza = 180;
    // Sampling stops this long after the last request.
    static constexpr int64_t pausa_us = 5000000;

    Miniature();
    Miniature(const Miniature&) = delete;
    Miniature& operator=(const Miniature&) = delete;

    // One captured frame, 8-bit 4:2:2 in the order Cb, Y, Cr, Y.
    void campiona(const uint8_t* byte, int riga_byte, int larghezza_sorgente, int altezza_sorgente,
                  int64_t contatore);
    // Notes a request; after a pause, waits up to 300 ms for a first picture.
    void richiesta();
    // A JPEG of the stored picture (full-range 4:2:2), empty without one.
    std::string jpeg();
    // {"y":mean,"scarto":deviation,"fotogramma":n} in video-range code values,
    // or {"y":null} without a picture.
    std::string misura_luma();

    // The planes converted to full range (JPEG's flavour of YUV); false
    // without a picture.
    bool copia_piena(std::vector<uint8_t>& y, std::vector<uint8_t>& cb, std::vector<uint8_t>& cr);

  private:
    int64_t fotogramma_ = -1;
    std::mutex blocco_;
    std::vector<uint8_t> y_;
    std::vector<uint8_t> cb_;
    std::vector<uint8_t> cr_;
    bool fresca_ = false;
    std::atomic<int64_t> ultima_richiesta_us_{0};
};

// JPEG (motion-JPEG encoder, quantiser 4) of full-range planar 4:2:2 planes
// of the given size; empty when the encoder is missing or fails.
std::string codifica_jpeg(const std::vector<uint8_t>& y, const std::vector<uint8_t>& cb,
                          const std::vector<uint8_t>& cr, int larghezza, int altezza);

// The levels document: `da` is the first index wanted, `storie` holds every
// input's level values from that index on (peak magnitudes, 1.0 = full scale).
std::string documento_livelli(const std::vector<std::vector<float>>& storie);

// The "da" parameter of the levels document: unsigned decimal, 0 when absent
// or unreadable.
size_t indice_livelli(const std::string& query);

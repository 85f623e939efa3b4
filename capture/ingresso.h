// One opened capture port. The driver calls it on its own thread for every
// frame: it stamps the frame with a timecode (from the signal, or from the
// run's shared clock), meters the audio, and copies picture and audio into
// every track attached to it. Everything other threads read is atomic or
// behind a small mutex of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "capture/orologio.h"
#include "capture/scheda.h"
#include "web/miniature.h"

class Traccia;

class Ingresso : public CallbackIngresso {
  public:
    // Takes a reference on the device; enables nothing.
    Ingresso(std::shared_ptr<Dispositivo> dispositivo, std::string nome, Orologio& orologio);
    // Closes, then lets the device go.
    ~Ingresso() override;
    Ingresso(const Ingresso&) = delete;
    Ingresso& operator=(const Ingresso&) = delete;

    // Enables video in `modo` (and audio when `canali` ≥ 1) and installs the
    // callback. A refusal names the port and says why.
    bool apri(IdModo modo, int canali, std::string& errore);
    bool avvia_flussi(std::string& errore);
    // Stops and disables whatever is on; the input can be opened again.
    void chiudi();

    // The tracks receiving this input's frames (not owned).
    void collega(Traccia& traccia);
    void scollega_tutte();

    CodiceScheda VideoInputFormatChanged(uint32_t eventi, const ModoVisualizzazione* modo,
                                         uint32_t flag_rilevati) override;
    CodiceScheda VideoInputFrameArrived(FotogrammaVideo* video, PacchettoAudio* audio) override;

    const std::string& nome() const { return nome_; }
    bool segnale() const { return segnale_.load(); }
    int64_t fotogrammi() const { return fotogrammi_.load(); }
    int32_t ultimo_tc() const { return ultimo_tc_.load(); }
    bool tc_dal_segnale() const { return tc_dal_segnale_.load(); }
    int canali() const { return canali_.load(); }

    // Frames subtracted from this input's timecodes.
    void imposta_ritardo(int32_t fotogrammi) { ritardo_.store(fotogrammi); }
    int32_t ritardo() const { return ritardo_.load(); }

    // The name of the last display mode the card reported; empty until then.
    std::string modo_rilevato() const;
    // Whether the source's format, as the card last reported it, differs
    // from the one the input was opened in: its frames still arrive in the
    // opened format and are recorded so, but they are not what the source
    // sends. And how many times the source has gone into another format
    // since the input was opened.
    bool altro_formato() const { return altro_formato_.load(); }
    int64_t cambi_formato() const { return cambi_formato_.load(); }

    // Peak of channel 1 or 2 over the last block of frames and the one being
    // measured, in [0, 1]. Reading changes nothing, so any number of pages
    // see the same levels. Other channels read 0.
    float picco(int canale) const;

    // One peak every 12 frames while a track is attached, from index `da`.
    std::vector<float> livelli(size_t da = 0) const;

    // (timecode, mean luma) pairs for the delay measurement; switching the
    // sampling on clears them.
    void campiona_luma(bool acceso);
    std::vector<std::pair<int32_t, float>> campioni_luma() const;

    Miniature& miniature() { return miniature_; }

  private:
    void misura_audio(PacchettoAudio* audio, const int32_t*& campioni, int32_t& fotogrammi_audio);
    void aggiungi_luma(const uint8_t* byte, long riga_byte, long larghezza, long altezza, int32_t tc);
    static void alza(std::atomic<int32_t>& picco, int32_t valore);

    std::shared_ptr<Dispositivo> dispositivo_;
    InputDispositivo* input_ = nullptr;
    const std::string nome_;
    Orologio& orologio_;

    std::mutex scrittori_mutex_;
    std::vector<Traccia*> scrittori_;

    std::atomic<int64_t> fotogrammi_{0};
    std::atomic<bool> segnale_{false};
    std::atomic<bool> tc_dal_segnale_{false};
    std::atomic<int32_t> ultimo_tc_{-1};
    std::atomic<int32_t> ritardo_{0};

    std::atomic<bool> luma_acceso_{false};
    mutable std::mutex luma_mutex_;
    std::vector<std::pair<int32_t, float>> luma_;

    std::atomic<int32_t> picchi_[2] = {0, 0};            // block being measured
    std::atomic<int32_t> picchi_precedenti_[2] = {0, 0};  // the last whole block
    int fotogrammi_blocco_ = 0;                           // callback thread only
    mutable std::mutex livelli_mutex_;
    std::vector<float> livelli_;
    std::atomic<bool> livelli_accesi_{false};
    int32_t picco_corrente_ = 0;  // callback thread only
    int conteggio_livelli_ = 0;   // callback thread only

    std::atomic<int> canali_{0};
    mutable std::mutex modo_mutex_;
    std::string modo_rilevato_;
    std::atomic<IdModo> modo_aperto_{0};
    std::atomic<bool> altro_formato_{false};
    std::atomic<int64_t> cambi_formato_{0};

    Miniature miniature_;

    bool video_acceso_ = false;
    bool flussi_accesi_ = false;
    bool audio_acceso_ = false;
};

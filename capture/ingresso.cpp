/*
 * Takes frames from one capture port and hands them, stamped and metered, to the attached tracks.
 * The order of calls is apri, avvia_flussi, then chiudi; in between, the driver's thread enters
 * through VideoInputFrameArrived, which fixes the timecode, measures the audio, queues picture and
 * sound to the tracks, and last samples the picture for luma and thumbnails. Other threads read
 * the results through atomics or copies made under a mutex. The flags for what is switched on have
 * no lock, so opening, starting and closing must not overlap.
 */
#include "capture/ingresso.h"

#include <algorithm>
#include <cstdio>

#include "tracks/traccia.h"

namespace {
constexpr int fotogrammi_per_livello = 12;
// The meters' block: 8 frames (0.32 s) is longer than a page's poll, so a poll
// always finds every sample since the one before in the two blocks it reads.
constexpr int fotogrammi_per_blocco = 8;
// At 25 frames a second this is 120 s of samples.
constexpr size_t massimo_luma = 3000;
// Brings a 32-bit sample peak into the range 0 to 1.
constexpr double scala_picco = 1.0 / 2147483648.0;  // 2^-31

const char* nome_modo(IdModo m) {
    return m == modo_hd1080p25   ? "1080p25"
           : m == modo_hd1080i50 ? "1080i50"
           : m == modo_4k2160p25 ? "2160p25"
                                 : "its opened format";
}
}  // namespace

Ingresso::Ingresso(std::shared_ptr<Dispositivo> dispositivo, std::string nome, Orologio& orologio)
    : dispositivo_(std::move(dispositivo)), nome_(std::move(nome)), orologio_(orologio) {}

Ingresso::~Ingresso() { chiudi(); }

bool Ingresso::apri(IdModo modo, int canali, std::string& errore) {
    // The pointer is kept from one opening to the next and is not freed here; dispositivo_ holds
    // the device meanwhile.
    if (!input_ && dispositivo_) input_ = dispositivo_->input();
    if (!input_) {
        errore = nome_ + ": not an input";
        return false;
    }
    bool rileva = false;
    // Format detection is requested just from a card that declares it; an attribute that cannot be
    // read counts as no.
    if (AttributiProfilo* a = dispositivo_->attributi()) {
        bool v = false;
        rileva = riuscito(a->GetFlag(attributo_rileva_formato, v)) && v;
    }
    bool supportato = true;
    const CodiceScheda s =
        input_->DoesSupportVideoMode(connessione_non_specificata, modo, formato_8bit_yuv, conversione_nessuna,
                                     supporto_modo_predefinito, supportato);
    // When the question itself fails the card is tried anyway.
    if (riuscito(s) && !supportato) {
        errore = nome_ + (modo == modo_4k2160p25
                              ? ": does not capture UHD 2160p25 (a 12G-SDI or HDMI 2.0 input is needed)"
                              : ": does not capture this format");
        return false;
    }
    const CodiceScheda v = input_->EnableVideoInput(modo, formato_8bit_yuv,
                                                    rileva ? ingresso_rileva_formato : ingresso_senza_flag);
    if (!riuscito(v)) {
        char testo[96];
        std::snprintf(testo, sizeof testo, ": EnableVideoInput refused (0x%08lX), input in use?",
                      static_cast<unsigned long>(v));
        errore = nome_ + testo;
        return false;
    }
    // Set before audio is tried: if the audio is refused, video stays enabled and chiudi, or the
    // destructor, still knows it must disable it.
    video_acceso_ = true;
    // The opened mode and the cleared change state must be in place before SetCallback, because
    // VideoInputFormatChanged compares against them.
    modo_aperto_ = modo;
    altro_formato_ = false;
    cambi_formato_ = 0;
    {
        std::lock_guard<std::mutex> l(modo_mutex_);
        modo_rilevato_.clear();
    }
    if (canali < 1) {
        input_->SetCallback(this);
        return true;
    }
    if (!riuscito(input_->EnableAudioInput(audio_48khz, audio_campioni_32bit, uint32_t(canali)))) {
        errore = nome_ + ": " + std::to_string(canali) + "-channel audio refused";
        return false;
    }
    audio_acceso_ = true;
    // Stored before the callback is installed, since misura_audio uses it as the stride between
    // samples.
    canali_ = canali;
    input_->SetCallback(this);
    return true;
}

bool Ingresso::avvia_flussi(std::string& errore) {
    if (!input_ || !riuscito(input_->StartStreams())) {
        errore = nome_ + ": StartStreams refused";
        return false;
    }
    flussi_accesi_ = true;
    return true;
}

// Undoes the opening in reverse: streams stop first, then the callback is removed, then audio and
// video are disabled. Each flag is cleared as its part goes off, so a second call does nothing and
// a half-finished opening is undone just as far as it got.
void Ingresso::chiudi() {
    if (!input_) return;
    if (flussi_accesi_) {
        input_->StopStreams();
        flussi_accesi_ = false;
    }
    if (video_acceso_) {
        input_->SetCallback(nullptr);
        if (audio_acceso_) {
            input_->DisableAudioInput();
            canali_ = 0;
            audio_acceso_ = false;
        }
        input_->DisableVideoInput();
        video_acceso_ = false;
    }
}

// The first track to attach starts a new level series; later ones join the one in progress. The
// track is not owned and must live until scollega_tutte has returned.
void Ingresso::collega(Traccia& traccia) {
    std::lock_guard<std::mutex> l(scrittori_mutex_);
    if (scrittori_.empty()) {
        std::lock_guard<std::mutex> lv(livelli_mutex_);
        livelli_.clear();
    }
    scrittori_.push_back(&traccia);
    livelli_accesi_ = true;
}

// The callback holds this same mutex while it queues to the tracks, so on return no queuing is
// under way and the tracks will get no more frames. The levels stay readable until a first track
// attaches again.
void Ingresso::scollega_tutte() {
    std::lock_guard<std::mutex> l(scrittori_mutex_);
    scrittori_.clear();
    livelli_accesi_ = false;
}

CodiceScheda Ingresso::VideoInputFormatChanged(uint32_t, const ModoVisualizzazione* modo, uint32_t) {
    if (!modo) return scheda_ok;
    std::string nome;
    if (!riuscito(modo->GetName(nome))) nome.clear();
    // The recording's files stay in the opened format: a source that leaves
    // it is said and counted, not followed.
    const IdModo aperto = modo_aperto_.load();
    const bool diverso = aperto != 0 && modo->GetDisplayMode() != aperto;
    // Said the moment it happens, whoever records (the console, the page)
    // and even in the preview: one line, once per change.
    if (diverso && !altro_formato_.load()) {
        ++cambi_formato_;
        std::printf("⚠ %s: the source changed to %s; the input is open in %s: its frames are recorded as %s "
                    "and counted in the report\n",
                    nome_.c_str(), nome.empty() ? "another format" : nome.c_str(), nome_modo(aperto),
                    nome_modo(aperto));
        std::fflush(stdout);
    } else if (!diverso && altro_formato_.load()) {
        std::printf("%s: the source is back in %s\n", nome_.c_str(), nome_modo(aperto));
        std::fflush(stdout);
    }
    // Written after both tests above, which need the previous value.
    altro_formato_ = diverso;
    std::lock_guard<std::mutex> l(modo_mutex_);
    modo_rilevato_.swap(nome);
    return scheda_ok;
}

// Raises the peak and never lowers it. A failed exchange puts the present value into `attuale`, so
// the loop tries again or stops once the stored peak is no smaller than `valore`.
void Ingresso::alza(std::atomic<int32_t>& picco, int32_t valore) {
    int32_t attuale = picco.load();
    while (valore > attuale && !picco.compare_exchange_weak(attuale, valore)) {
    }
}

// Peaks of the first two channels, and where the samples are.
void Ingresso::misura_audio(PacchettoAudio* audio, const int32_t*& campioni, int32_t& fotogrammi_audio) {
    // Cleared first, so each early return means no audio to the caller.
    campioni = nullptr;
    fotogrammi_audio = 0;
    const void* byte = nullptr;
    if (!audio || !riuscito(audio->GetBytes(byte)) || !byte) return;
    campioni = static_cast<const int32_t*>(byte);
    fotogrammi_audio = static_cast<int32_t>(audio->GetSampleFrameCount());
    const int canali = canali_.load();
    const int metrati = std::min(canali, 2);
    for (int c = 0; c < metrati; ++c) {
        int32_t picco = 0;
        for (int32_t s = 0; s < fotogrammi_audio; ++s) {
            // Samples are interleaved: with 16 channels, sample 3 of the second channel is at 3 *
            // 16 + 1 = 49.
            const int32_t v = campioni[size_t(s) * canali + c];
            // INT32_MIN has no positive counterpart, and negating it would overflow.
            const int32_t m = v == INT32_MIN ? INT32_MAX : (v < 0 ? -v : v);
            if (m > picco) picco = m;
        }
        alza(picchi_[c], picco);
        // The louder of the metered channels, kept across frames for the level series.
        if (picco > picco_corrente_) picco_corrente_ = picco;
    }
}

// Averages 576 points at the centres of a grid of 32 by 18 cells. In a 1920x1080 picture the
// columns run from 30 to 1890 and the rows from 30 to 1050. 8-bit YUV takes two bytes a pixel with
// luma in the second, so column 30 is read at byte 61. Once the series is full, new samples are
// dropped.
void Ingresso::aggiungi_luma(const uint8_t* byte, long riga_byte, long larghezza, long altezza, int32_t tc) {
    uint64_t somma = 0;
    for (long r = 0; r < 18; ++r) {
        const long y = altezza * (2 * r + 1) / 36;
        for (long k = 0; k < 32; ++k) {
            const long x = larghezza * (2 * k + 1) / 64;
            somma += byte[size_t(y) * riga_byte + 2 * size_t(x) + 1];
        }
    }
    std::lock_guard<std::mutex> l(luma_mutex_);
    if (luma_.size() < massimo_luma) luma_.emplace_back(tc, float(double(somma) / 576.0));
}

CodiceScheda Ingresso::VideoInputFrameArrived(FotogrammaVideo* video, PacchettoAudio* audio) {
    if (!video) return scheda_ok;
    InfoFotogramma info;
    // Taken before any other work, so that the processing below does not delay it.
    info.arrivo_us = adesso_us();
    info.segnale = (video->GetFlags() & fotogramma_senza_sorgente) == 0;
    info.altro_formato = altro_formato_.load();
    segnale_ = info.segnale;
    const int64_t numero = ++fotogrammi_;

    int64_t durata = 0;
    if (!riuscito(video->GetStreamTime(1000000, info.stream_us, durata))) info.stream_us = 0;
    if (!riuscito(video->GetHardwareReferenceTimestamp(1000000, info.hw_us, durata))) info.hw_us = 0;
    if (input_) input_->GetAvailableVideoFrameCount(info.coda_scheda);

    const int fps = orologio_.fps();
    const int32_t giorno = fps * 86400;
    const int32_t ritardo = ritardo_.load();
    if (info.segnale) {
        const TimecodeScheda* tc = nullptr;
        uint8_t h = 0, m = 0, s = 0, f = 0;
        if (video->GetTimecode(timecode_rp188_qualsiasi, tc) == scheda_ok && tc &&
            riuscito(tc->GetComponents(h, m, s, f))) {
            // At 25 fps, 10:00:00:05 becomes 36000 * 25 + 5 = 900005.
            info.tc = ((int32_t(h) * 60 + m) * 60 + s) * fps + f;
            info.tc_dal_segnale = true;
            // An input with a delay set does not move the shared clock, as the other inputs take
            // their timecodes from it.
            if (ritardo == 0) orologio_.imposta(info.tc, info.hw_us);
        }
    }
    if (!info.tc_dal_segnale) info.tc = orologio_.leggi(info.hw_us);
    const int32_t tc_proprio = info.tc;  // before the delay: what the luma series is stamped with
    // Adding a day before the remainder keeps the result from going negative: at 25 fps, timecode
    // 3 with a delay of 10 gives 2159993, which is 23:59:59:18. An unknown timecode, -1, must skip
    // this or it would turn into a valid one.
    if (ritardo > 0 && info.tc >= 0) info.tc = int32_t((int64_t(giorno) - ritardo + info.tc) % giorno);
    ultimo_tc_ = info.tc;
    tc_dal_segnale_ = info.tc_dal_segnale;

    const int32_t* campioni = nullptr;
    // The blocks change over before this frame is measured, so the frame opens the new block. The
    // first block therefore has 7 frames, the following ones 8.
    if (++fotogrammi_blocco_ >= fotogrammi_per_blocco) {
        fotogrammi_blocco_ = 0;
        for (int c = 0; c < 2; ++c) picchi_precedenti_[c].store(picchi_[c].exchange(0));
    }
    misura_audio(audio, campioni, info.audio);

    if (livelli_accesi_.load()) {
        if (++conteggio_livelli_ >= fotogrammi_per_livello) {
            std::lock_guard<std::mutex> l(livelli_mutex_);
            livelli_.push_back(float(picco_corrente_ * scala_picco));
            picco_corrente_ = 0;
            conteggio_livelli_ = 0;
        }
    } else {
        // Without tracks the partial peak is thrown away, so a new series does not begin with
        // older sound.
        picco_corrente_ = 0;
        conteggio_livelli_ = 0;
    }

    BufferVideo* buffer = info.segnale ? video->buffer_video() : nullptr;
    if (buffer) {
        const void* byte = nullptr;
        const bool accesso = riuscito(buffer->StartAccess(accesso_lettura));
        if (accesso && !riuscito(buffer->GetBytes(byte))) byte = nullptr;
        const uint8_t* immagine = static_cast<const uint8_t*>(byte);
        const long riga_byte = video->GetRowBytes();
        {
            // The lock covers the queuing alone; luma and thumbnails need no tracks and come after
            // it. They still read the card's buffer, so EndAccess has to stay last.
            std::lock_guard<std::mutex> l(scrittori_mutex_);
            Traccia::accoda_tutte(scrittori_.data(), scrittori_.size(), immagine, int(riga_byte), campioni,
                                  info);
        }
        if (immagine) {
            const long larghezza = video->GetWidth();
            const long altezza = video->GetHeight();
            if (luma_acceso_.load() && tc_proprio >= 0)
                aggiungi_luma(immagine, riga_byte, larghezza, altezza, tc_proprio);
            miniature_.campiona(immagine, int(riga_byte), int(larghezza), int(altezza), numero);
        }
        // Access opened is access closed, even when the bytes could not be had.
        if (accesso) buffer->EndAccess(accesso_lettura);
        return scheda_ok;
    }
    // Without a signal or a buffer the tracks are still called, with a null picture, so they
    // receive the audio and the frame's details.
    std::lock_guard<std::mutex> l(scrittori_mutex_);
    Traccia::accoda_tutte(scrittori_.data(), scrittori_.size(), nullptr, 0, campioni, info);
    return scheda_ok;
}

std::string Ingresso::modo_rilevato() const {
    std::lock_guard<std::mutex> l(modo_mutex_);
    return modo_rilevato_;
}

float Ingresso::picco(int canale) const {
    if (canale != 1 && canale != 2) return 0.0f;
    // Taking the larger of the two keeps the reading from collapsing just after a block changes
    // over.
    const int32_t p = std::max(picchi_[canale - 1].load(), picchi_precedenti_[canale - 1].load());
    return float(p * scala_picco);
}

std::vector<float> Ingresso::livelli(size_t da) const {
    std::lock_guard<std::mutex> l(livelli_mutex_);
    // A caller that passes the number of levels it already has gets just the new ones, or an empty
    // list.
    if (da >= livelli_.size()) return {};
    return std::vector<float>(livelli_.begin() + std::ptrdiff_t(da), livelli_.end());
}

void Ingresso::campiona_luma(bool acceso) {
    if (acceso) {
        // The old series is emptied before sampling goes on; switching off leaves it in place for
        // campioni_luma.
        std::lock_guard<std::mutex> l(luma_mutex_);
        luma_.clear();
    }
    luma_acceso_ = acceso;
}

std::vector<std::pair<int32_t, float>> Ingresso::campioni_luma() const {
    std::lock_guard<std::mutex> l(luma_mutex_);
    return luma_;
}

/*
 * Plays a scripted capture card in software, with no hardware behind it. The card object fixes one
 * grid of 40 ms frame slots aligned to the local time of day and builds one device per scripted
 * port, all sharing that grid. A client walks the device iterator, enables video and optionally
 * audio on an input, sets a callback and starts the streams. A thread per running input then waits
 * for each slot, applies the faults scripted for that frame and calls the callback. One frame
 * object and one audio packet are reused for the whole run, so their contents hold only during the
 * callback.
 */
#include "capture/scheda_simulata.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <numbers>
#include <thread>

#include "capture/orologio.h"
#include "capture/quadro_prova.h"

namespace {

// Must stay equal to 1000000 / fps. The slots are counted with this value and timecodes with fps,
// so a mismatch would make the two drift apart.
constexpr int64_t periodo_us = 40000;  // 25 frames per second
constexpr int fps = 25;
constexpr int64_t giorno = int64_t(fps) * 86400;
// 48000 / 25 = 1920 sample frames exactly, so each video frame carries the same amount of audio
// with no remainder to spread.
constexpr int campioni_per_fotogramma = 48000 / fps;
// Every tone sits at -18 dBFS.
constexpr double ampiezza_tono = 0.125 * 2147483647.0;

// Wraps a frame count into one day, 0 to 2159999. The second modulo is needed because % keeps the
// sign in C++: a timecode pushed behind midnight, -1, becomes 2159999, which is 23:59:59:24.
int32_t nel_giorno(int64_t tc) { return static_cast<int32_t>(((tc % giorno) + giorno) % giorno); }

class ModoSimulato : public ModoVisualizzazione {
  public:
    ModoSimulato(IdModo id, const char* nome, int larghezza, int altezza)
        : id_(id), nome_(nome), larghezza_(larghezza), altezza_(altezza) {}
    CodiceScheda GetName(std::string& nome) const override {
        nome = nome_;
        return scheda_ok;
    }
    IdModo GetDisplayMode() const override { return id_; }
    int larghezza() const { return larghezza_; }
    int altezza() const { return altezza_; }

  private:
    IdModo id_;
    const char* nome_;
    int larghezza_;
    int altezza_;
};

// Looks a mode up in the one table of simulated modes. The table is static, so the pointer stays
// valid after the call. An unknown id gives null, which supporta uses as its test for a mode that
// exists.
const ModoSimulato* modo_simulato(IdModo id) {
    static const ModoSimulato modi[] = {{modo_hd1080p25, "1080p25", 1920, 1080},
                                        {modo_hd1080i50, "1080i50", 1920, 1080},
                                        {modo_4k2160p25, "2160p25", 3840, 2160}};
    for (const ModoSimulato& m : modi)
        if (m.GetDisplayMode() == id) return &m;
    return nullptr;
}

class TimecodeSemplice : public TimecodeScheda {
  public:
    // Expects a count already wrapped by nel_giorno, since the hours are not reduced here. For
    // 2159999, s is 86399, giving 23, 59, 59 and frame 24.
    void imposta(int32_t tc) {
        const int32_t s = tc / fps;
        ore_ = uint8_t(s / 3600);
        minuti_ = uint8_t(s / 60 % 60);
        secondi_ = uint8_t(s % 60);
        fotogrammi_ = uint8_t(tc % fps);
    }
    CodiceScheda GetComponents(uint8_t& ore, uint8_t& minuti, uint8_t& secondi,
                               uint8_t& fotogrammi) const override {
        ore = ore_;
        minuti = minuti_;
        secondi = secondi_;
        fotogrammi = fotogrammi_;
        return scheda_ok;
    }

  private:
    uint8_t ore_ = 0, minuti_ = 0, secondi_ = 0, fotogrammi_ = 0;
};

// Hands out the picture bytes without any locking. The pointer is set when video is enabled, and
// until then GetBytes answers with an error.
class BufferSimulato : public BufferVideo {
  public:
    const uint8_t* byte = nullptr;
    CodiceScheda StartAccess(uint32_t) override { return scheda_ok; }
    CodiceScheda GetBytes(const void*& b) override {
        b = byte;
        return byte ? scheda_ok : scheda_errore;
    }
    CodiceScheda EndAccess(uint32_t) override { return scheda_ok; }
};

// The one frame an input fills again for each slot. EnableVideoInput sets its size and buffer,
// prepara sets the rest, and the getters only read.
class FotogrammaSimulato : public FotogrammaVideo {
  public:
    uint32_t flag = 0;
    long larghezza = 0, altezza = 0, riga_byte = 0;
    int64_t stream_us = 0, hw_us = 0;
    bool con_timecode = false;
    TimecodeSemplice timecode;
    BufferSimulato buffer;

    uint32_t GetFlags() const override { return flag; }
    long GetWidth() const override { return larghezza; }
    long GetHeight() const override { return altezza; }
    long GetRowBytes() const override { return riga_byte; }
    CodiceScheda GetStreamTime(int64_t scala, int64_t& tempo, int64_t& durata) override {
        // Multiplies before dividing so that small scales stay exact: frame 3 at scale 25 is
        // 120000 * 25 / 1000000 = 3, with a duration of 1. The product has to fit in 64 bits.
        tempo = stream_us * scala / 1000000;
        durata = periodo_us * scala / 1000000;
        return scheda_ok;
    }
    CodiceScheda GetHardwareReferenceTimestamp(int64_t scala, int64_t& tempo, int64_t& durata) override {
        tempo = hw_us * scala / 1000000;
        durata = periodo_us * scala / 1000000;
        return scheda_ok;
    }
    CodiceScheda GetTimecode(uint32_t formato, const TimecodeScheda*& tc) override {
        tc = nullptr;
        // Only the RP188 request can yield a timecode. VITC and serial requests get the "nothing"
        // code and a null pointer, just as a frame without timecode does.
        if (formato != timecode_rp188_qualsiasi || !con_timecode) return scheda_falso;
        tc = &timecode;
        return scheda_ok;
    }
    BufferVideo* buffer_video() override { return &buffer; }
};

class PacchettoSimulato : public PacchettoAudio {
  public:
    const int32_t* campioni = nullptr;
    int64_t tempo_us = 0;
    CodiceScheda GetBytes(const void*& b) override {
        b = campioni;
        return campioni ? scheda_ok : scheda_errore;
    }
    long GetSampleFrameCount() const override { return campioni_per_fotogramma; }
    CodiceScheda GetPacketTime(int64_t scala, int64_t& tempo) override {
        tempo = tempo_us * scala / 1000000;
        return scheda_ok;
    }
};

// The modes of the table above that a port captures.
class IteratoreModiSimulato : public IteratoreModi {
  public:
    explicit IteratoreModiSimulato(bool uhd) {
        // Each id listed here must also be in the table of modo_simulato, because Next
        // dereferences the lookup without a check. The caller receives its own copy of the table
        // entry.
        modi_ = {modo_hd1080p25, modo_hd1080i50};
        if (uhd) modi_.push_back(modo_4k2160p25);
    }
    CodiceScheda Next(std::unique_ptr<ModoVisualizzazione>& modo) override {
        modo.reset();
        if (i_ >= modi_.size()) return scheda_falso;
        modo = std::make_unique<ModoSimulato>(*modo_simulato(modi_[i_++]));
        return scheda_ok;
    }

  private:
    std::vector<IdModo> modi_;
    size_t i_ = 0;
};

// Answers attribute queries from the port's script. It keeps only a reference, so the port
// description must outlive it. An unknown id is refused and leaves the output untouched.
class AttributiSimulati : public AttributiProfilo {
  public:
    explicit AttributiSimulati(const PortaSimulata& p) : p_(p) {}
    CodiceScheda GetInt(uint32_t id, int64_t& v) override {
        switch (id) {
            case attributo_supporto_video:
                v = p_.ingresso ? supporta_cattura : supporta_riproduzione;
                break;
            case attributo_connessioni_ingresso:
                v = p_.connessioni;
                break;
            case attributo_interfaccia:
                v = interfaccia_pcie;
                break;
            case attributo_canali_audio_max:
                v = p_.canali_audio;
                break;
            default:
                return scheda_non_implementato;
        }
        return scheda_ok;
    }
    CodiceScheda GetFlag(uint32_t id, bool& v) override {
        if (id != attributo_rileva_formato) return scheda_non_implementato;
        v = p_.rileva_formato;
        return scheda_ok;
    }

  private:
    const PortaSimulata& p_;
};

}  // namespace

// Shared time base of all ports: the clock time of slot 0 and the time-of-day frame count that
// falls on it. Slot g starts at origine_us + g * periodo_us and has the timecode tc_origine + g,
// wrapped at midnight.
struct SchedaSimulata::Griglia {
    int64_t origine_us = 0;
    int32_t tc_origine = 0;
};

namespace {

// One input of the card: its enabled state and, while the streams run, the
// thread that paces and delivers its frames.
class InputSimulato : public InputDispositivo {
  public:
    InputSimulato(const PortaSimulata& p, int numero, std::shared_ptr<const SchedaSimulata::Griglia> g)
        : p_(p), numero_(numero), griglia_(std::move(g)) {}
    // The thread uses the members below, so it has to be stopped before they are destroyed.
    ~InputSimulato() override {
        ferma_thread();
        if (thread_.joinable()) thread_.detach();  // only when destroyed from its own callback
    }

    CodiceScheda DoesSupportVideoMode(uint32_t, IdModo modo, uint32_t formato_pixel, uint32_t, uint32_t,
                                      bool& supportato) override {
        supportato = supporta(modo, formato_pixel);
        return scheda_ok;
    }

    // Refused when video is already enabled, so a change of mode has to go through
    // DisableVideoInput first. As that is refused while the streams run, the picture buffer is not
    // prepared again under the running thread.
    CodiceScheda EnableVideoInput(IdModo modo, uint32_t formato_pixel, uint32_t flag) override {
        std::lock_guard<std::mutex> l(controllo_);
        if (p_.in_uso || video_) return scheda_accesso_negato;
        if (!supporta(modo, formato_pixel)) return scheda_argomento_non_valido;
        if ((flag & ingresso_rileva_formato) && !p_.rileva_formato) return scheda_argomento_non_valido;
        const ModoSimulato* m = modo_simulato(modo);
        rileva_formato_ = (flag & ingresso_rileva_formato) != 0;
        quadro_.prepara(m->larghezza(), m->altezza(), numero_);
        fotogramma_.larghezza = quadro_.larghezza();
        fotogramma_.altezza = quadro_.altezza();
        fotogramma_.riga_byte = quadro_.riga_byte();
        // Taken once here and not refreshed per frame, so quadro_.aggiorna has to draw into this
        // same buffer.
        fotogramma_.buffer.byte = quadro_.byte();
        video_ = true;
        return scheda_ok;
    }

    CodiceScheda DisableVideoInput() override {
        std::lock_guard<std::mutex> l(controllo_);
        if (flussi_) return scheda_accesso_negato;
        video_ = false;
        return scheda_ok;
    }

    // Refused while the streams run because the thread reads the tone and silence buffers without
    // a lock, and prepara_audio refills them.
    CodiceScheda EnableAudioInput(uint32_t frequenza, uint32_t tipo, uint32_t canali) override {
        std::lock_guard<std::mutex> l(controllo_);
        if (flussi_) return scheda_accesso_negato;
        if (frequenza != audio_48khz || tipo != audio_campioni_32bit) return scheda_argomento_non_valido;
        // Accepts 2, 8 or 16 channels, up to what the port offers: a port with canali_audio 8
        // refuses 16.
        if ((canali != 2 && canali != 8 && canali != 16) || int(canali) > p_.canali_audio)
            return scheda_argomento_non_valido;
        prepara_audio(int(canali));
        audio_ = true;
        return scheda_ok;
    }

    CodiceScheda DisableAudioInput() override {
        std::lock_guard<std::mutex> l(controllo_);
        if (flussi_) return scheda_accesso_negato;
        audio_ = false;
        return scheda_ok;
    }

    // The stream thread holds the same mutex during a callback, so this waits for a running one to
    // finish, and once it returns the old callback is not called again. The mutex is not
    // recursive, so a callback must not call this itself.
    CodiceScheda SetCallback(CallbackIngresso* c) override {
        std::lock_guard<std::mutex> l(callback_mutex_);
        callback_ = c;
        return scheda_ok;
    }

    CodiceScheda StartStreams() override {
        std::lock_guard<std::mutex> l(controllo_);
        if (!video_ || flussi_) return scheda_accesso_negato;
        // The old thread must be joined before thread_ is assigned, since assigning over a
        // joinable std::thread terminates the program. A thread cannot join itself, so a restart
        // has to come from outside the callback.
        if (thread_.joinable()) thread_.join();  // a thread that stopped itself
        const int64_t da_origine = adesso_us() - griglia_->origine_us;
        // Rounds up to the next slot boundary, so the first frame is not already late: 100000 µs
        // after the origin gives slot 3, due at 120000, while exactly 80000 gives slot 2.
        g0_ = da_origine <= 0 ? 0 : (da_origine + periodo_us - 1) / periodo_us;
        // Cleared only after the join above, or an old thread could miss its stop request, and
        // before the new thread starts, which would otherwise leave at once.
        ferma_ = false;
        flussi_ = true;
        pacchetto_.campioni = nullptr;
        thread_ = std::thread([this] { ciclo(); });
        return scheda_ok;
    }

    // Succeeds without effect when nothing is running. Called from another thread, it joins the
    // stream thread and so returns after the last callback; called from the callback, it only asks
    // the thread to stop.
    CodiceScheda StopStreams() override {
        std::lock_guard<std::mutex> l(controllo_);
        if (!flussi_) return scheda_ok;
        ferma_thread();
        flussi_ = false;
        return scheda_ok;
    }

    // Derives the backlog from how far the clock is past the due time of the last prepared frame.
    // If that was 100 ms ago the answer is 100000 / 40000 = 2 frames; up to one period it is 0.
    CodiceScheda GetAvailableVideoFrameCount(uint32_t& n) override {
        const int64_t ritardo = adesso_us() - tempo_corrente_us_.load();
        n = ritardo > periodo_us ? uint32_t(ritardo / periodo_us) : 0;
        return scheda_ok;
    }

    CodiceScheda GetDisplayModeIterator(std::unique_ptr<IteratoreModi>& it) override {
        it = std::make_unique<IteratoreModiSimulato>(p_.uhd);
        return scheda_ok;
    }

  private:
    bool supporta(IdModo modo, uint32_t formato_pixel) const {
        if (formato_pixel != formato_8bit_yuv || !modo_simulato(modo)) return false;
        return modo != modo_4k2160p25 || p_.uhd;
    }

    // Builds one frame's worth of interleaved tone, with both channels of a pair carrying the same
    // signal, plus an equally long block of silence. On input 2, channels 3 and 4 sound at 2100
    // Hz, which is 84 whole cycles per frame. Port numbers repeat after 16, so input 17 sounds
    // like input 1.
    void prepara_audio(int canali) {
        canali_ = canali;
        tono_.assign(size_t(campioni_per_fotogramma) * canali, 0);
        silenzio_.assign(tono_.size(), 0);
        // A whole number of cycles per frame (multiples of 25 Hz), so one
        // frame's samples repeat seamlessly: input n, channel pair c sounds at
        // 1000 × n + 100 × c Hz.
        const int base = 1000 * ((numero_ - 1) % 16 + 1);
        for (int c = 0; c < canali; c += 2) {
            const double f = base + 100.0 * (c / 2);
            for (int s = 0; s < campioni_per_fotogramma; ++s) {
                const int32_t v =
                    int32_t(std::lround(ampiezza_tono * std::sin(2 * std::numbers::pi * f * s / 48000.0)));
                tono_[size_t(s) * canali + c] = v;
                tono_[size_t(s) * canali + c + 1] = v;
            }
        }
    }

    void ferma_thread() {
        {
            // The flag is set under the mutex of the wait. Otherwise the notification could fall
            // between the waiter's check and its sleep, and the thread would sleep on until its
            // deadline.
            std::lock_guard<std::mutex> l(attesa_);
            ferma_ = true;
        }
        attesa_cv_.notify_all();
        if (!thread_.joinable()) return;
        // A callback that stops its own streams must not wait for itself: the
        // thread ends when the callback returns and is joined at the next start.
        if (thread_.get_id() == std::this_thread::get_id()) return;
        thread_.join();
    }

    // False when asked to stop first.
    bool attendi_fino(int64_t tempo_us) {
        std::unique_lock<std::mutex> l(attesa_);
        const std::chrono::steady_clock::time_point t{std::chrono::microseconds(tempo_us)};
        attesa_cv_.wait_until(l, t, [this] { return ferma_.load(); });
        return !ferma_;
    }

    // Tells whether frame k lies in a scripted range of this type. With da 100 and n 25 that is
    // frames 100 to 124; n 0 leaves the range open-ended, for missing frames as well as for a lost
    // signal.
    bool nell_intervallo(TipoEvento tipo, int64_t k) const {
        for (const EventoSimulato& e : p_.eventi)
            if (e.tipo == tipo && k >= e.da && (e.n == 0 || k < e.da + e.n)) return true;
        return false;
    }

    // Adds up n over the events of this type placed exactly on frame k, so two delays scripted on
    // one frame combine.
    int64_t somma_a(TipoEvento tipo, int64_t k) const {
        int64_t s = 0;
        for (const EventoSimulato& e : p_.eventi)
            if (e.tipo == tipo && e.da == k) s += e.n;
        return s;
    }

    // Timecode events last from their frame on and accumulate: a jump of 50 at frame 100 and a lag
    // of 20 at frame 200 leave frame 250 with an offset of 30.
    int64_t scostamento_tc(int64_t k) const {
        int64_t s = 0;
        for (const EventoSimulato& e : p_.eventi) {
            if (e.da > k) continue;
            if (e.tipo == TipoEvento::salto_timecode) s += e.n;
            if (e.tipo == TipoEvento::timecode_ritardato) s -= e.n;
        }
        return s;
    }

    // Body of the stream thread. k counts frames since the start and selects the scripted faults;
    // g is the matching slot of the shared grid and sets the time. Each deadline comes from the
    // grid and not from the previous frame, so lateness does not build up.
    void ciclo() noexcept {
        try {
            for (int64_t k = 0;; ++k) {
                const int64_t g = g0_ + k;
                const int64_t t = griglia_->origine_us + g * periodo_us;
                const bool manca = nell_intervallo(TipoEvento::mancanti, k);
                // A delay moves only the delivery. If frame 10 is 100 ms late, frames 11 and 12
                // are already due and follow at once, and frame 13 is on time again. The scripted
                // n is in milliseconds, hence the factor of 1000.
                if (!attendi_fino(t + (manca ? 0 : somma_a(TipoEvento::ritardo, k) * 1000))) break;
                // Skips after the wait, so missing frames still take up their time and leave a gap
                // in the stream times. A delay, a format change or duplicates scripted on a
                // missing frame have no effect.
                if (manca) continue;
                segnala_formato(k);
                prepara(k, g, t);
                consegna();
                // The repeats deliver the same frame object without another prepara, so picture,
                // times and audio packet are identical. The stop flag is checked before each one
                // so that a long series can be cut short.
                for (int64_t d = somma_a(TipoEvento::duplicati, k); d > 0 && !ferma_; --d) consegna();
            }
        } catch (...) {
            // Nothing above throws; a thread never lets an exception out.
        }
    }

    // Reports scripted format changes just before frame k is delivered, and only if detection was
    // requested in EnableVideoInput. It is a report only: the frames that follow keep the size
    // they were enabled with. A mode id outside the table reaches the callback as null.
    void segnala_formato(int64_t k) {
        if (!rileva_formato_) return;
        for (const EventoSimulato& e : p_.eventi) {
            if (e.tipo != TipoEvento::cambio_formato || e.da != k) continue;
            std::lock_guard<std::mutex> l(callback_mutex_);
            if (callback_) callback_->VideoInputFormatChanged(1, modo_simulato(e.modo), 0);
        }
    }

    // Fills the shared frame and packet for slot g. It needs no lock because it runs on the stream
    // thread, which is also the one that makes the callbacks.
    void prepara(int64_t k, int64_t g, int64_t t) {
        const bool segnale = p_.segnale && !nell_intervallo(TipoEvento::segnale_perso, k);
        // A fixed start counts from the start of this port's streams (k), while the other settings
        // follow the grid (g). Ports started at different moments therefore agree on the time of
        // day but not on a fixed timecode.
        const int32_t sorgente = p_.timecode == TimecodeSimulato::fisso
                                     ? nel_giorno(p_.tc_inizio + k)
                                     : nel_giorno(griglia_->tc_origine + g);
        fotogramma_.flag = segnale ? 0 : fotogramma_senza_sorgente;
        fotogramma_.stream_us = k * periodo_us;
        // The nominal slot time, even if the frame is delivered late, so a client can measure the
        // delay against it.
        fotogramma_.hw_us = t;
        fotogramma_.con_timecode = segnale && p_.timecode != TimecodeSimulato::nessuno;
        // The scripted offset goes only into the embedded timecode. The picture is drawn from the
        // unshifted value, so the two differ once a timecode event has taken effect.
        if (fotogramma_.con_timecode) fotogramma_.timecode.imposta(nel_giorno(sorgente + scostamento_tc(k)));
        // Without a signal the buffer keeps its last picture, and the frame flag is what tells the
        // client that there is no source. Audio packets continue, but with silence.
        if (segnale) quadro_.aggiorna(g, sorgente);
        if (audio_) pacchetto_.campioni = segnale ? tono_.data() : silenzio_.data();
        pacchetto_.tempo_us = fotogramma_.stream_us;
        tempo_corrente_us_ = t;
    }

    // The callback is read and called under one lock, so it cannot be replaced or removed halfway
    // through a call.
    void consegna() {
        std::lock_guard<std::mutex> l(callback_mutex_);
        if (callback_) callback_->VideoInputFrameArrived(&fotogramma_, audio_ ? &pacchetto_ : nullptr);
    }

    const PortaSimulata& p_;
    const int numero_;
    const std::shared_ptr<const SchedaSimulata::Griglia> griglia_;

    // Guards the flags below it. The order they enforce is: enable video, enable audio if wanted,
    // start, stop, disable.
    std::mutex controllo_;  // control calls, one at a time
    bool video_ = false;
    bool audio_ = false;
    bool flussi_ = false;
    bool rileva_formato_ = false;
    int canali_ = 0;
    int64_t g0_ = 0;

    std::mutex callback_mutex_;  // held while a callback runs
    CallbackIngresso* callback_ = nullptr;

    std::thread thread_;
    std::mutex attesa_;
    std::condition_variable attesa_cv_;
    // Atomic because the loop over duplicates reads it without holding attesa_.
    std::atomic<bool> ferma_{false};
    std::atomic<int64_t> tempo_corrente_us_{0};

    // Allocated when video or audio is enabled, reused for every frame.
    QuadroProva quadro_;
    std::vector<int32_t> tono_;
    std::vector<int32_t> silenzio_;
    FotogrammaSimulato fotogramma_;
    PacchettoSimulato pacchetto_;
};

// Walks its own copy of the device list, so each iterator starts from the first port. The devices
// themselves are shared, so an input enabled through one iterator is still enabled when found
// through another.
class IteratoreSimulato : public IteratoreDispositivi {
  public:
    explicit IteratoreSimulato(std::vector<std::shared_ptr<Dispositivo>> d) : d_(std::move(d)) {}
    CodiceScheda Next(std::shared_ptr<Dispositivo>& d) override {
        if (i_ >= d_.size()) {
            d.reset();
            return scheda_falso;
        }
        d = d_[i_++];
        return scheda_ok;
    }

  private:
    std::vector<std::shared_ptr<Dispositivo>> d_;
    size_t i_ = 0;
};

class InfoApiSimulata : public InfoApi {
  public:
    explicit InfoApiSimulata(std::string v) : versione_(std::move(v)) {}
    CodiceScheda GetString(uint32_t id, std::string& valore) override {
        if (id != info_versione) return scheda_non_implementato;
        valore = versione_;
        return scheda_ok;
    }

  private:
    std::string versione_;
};

}  // namespace

// One port of the card. An output-only port gets no input object, and input() then returns null.
class DispositivoSimulato : public Dispositivo {
  public:
    DispositivoSimulato(const PortaSimulata& p, int numero, std::shared_ptr<const SchedaSimulata::Griglia> g)
        : p_(p), attributi_(p_) {
        if (p_.ingresso) input_ = std::make_unique<InputSimulato>(p_, numero, std::move(g));
    }
    CodiceScheda GetDisplayName(std::string& nome) override {
        nome = p_.nome;
        return scheda_ok;
    }
    CodiceScheda GetModelName(std::string& nome) override {
        nome = p_.modello;
        return scheda_ok;
    }
    AttributiProfilo* attributi() override { return &attributi_; }
    InputDispositivo* input() override { return input_.get(); }

  private:
    // An own copy of the port, which the attributes and the input refer to, so a device a client
    // still holds does not depend on the scenario. It must stay declared first: it is then built
    // before them and destroyed after the input has stopped its thread.
    const PortaSimulata p_;
    AttributiSimulati attributi_;
    std::unique_ptr<InputSimulato> input_;
};

SchedaSimulata::SchedaSimulata(const ScenarioScheda& scenario) : scenario_(scenario) {
    // Align the grid on the time of day: frame boundaries fall on whole
    // frames of the day, so the time-of-day timecode of frame g is exact.
    const auto ora = std::chrono::system_clock::now();
    // Read right next to the wall clock, since the two values are taken as the same instant. The
    // grid then runs on this clock alone, and later changes to the system time do not move it.
    const int64_t adesso = adesso_us();
    const std::time_t t = std::chrono::system_clock::to_time_t(ora);
    std::tm tm{};
    localtime_r(&t, &tm);
    const int64_t micro =
        std::chrono::duration_cast<std::chrono::microseconds>(ora.time_since_epoch()).count() % 1000000;
    const int64_t giorno_us = ((int64_t(tm.tm_hour) * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000000 + micro;
    auto g = std::make_shared<Griglia>();
    // Steps back to the start of the current slot. At 10:00:00.050 the time of day is 36000050000
    // µs, which is 10000 µs into its slot, so the origin lies 10 ms in the past and tc_origine is
    // 900001, or 10:00:00:01.
    g->origine_us = adesso - giorno_us % periodo_us;
    g->tc_origine = nel_giorno(giorno_us / periodo_us);
    griglia_ = g;
    for (size_t i = 0; i < scenario_.porte.size(); ++i)
        dispositivi_.push_back(
            std::make_shared<DispositivoSimulato>(scenario_.porte[i], int(i) + 1, griglia_));
}

SchedaSimulata::~SchedaSimulata() = default;

std::unique_ptr<IteratoreDispositivi> SchedaSimulata::crea_iteratore() {
    // A scenario without a driver returns null here and in crea_info_api, which by the interface
    // means that the driver is missing. A driver with no ports gives an empty iterator instead.
    if (!scenario_.driver) return nullptr;
    return std::make_unique<IteratoreSimulato>(dispositivi_);
}

std::unique_ptr<InfoApi> SchedaSimulata::crea_info_api() {
    if (!scenario_.driver) return nullptr;
    return std::make_unique<InfoApiSimulata>(scenario_.versione_api);
}

int64_t SchedaSimulata::origine_us() const { return griglia_->origine_us; }
int32_t SchedaSimulata::tc_origine() const { return griglia_->tc_origine; }
